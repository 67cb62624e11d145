// Files dragged onto a web view reach the page as drop:enter / drop:over / drop:drop / drop:leave
// with their real paths and the pointer position (page coordinates). Drags that carry anything
// but local files are left to the web view.
#pragma once
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace vemra::app {

using DropEmit = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

void forward_file_drops(GtkWidget* view, DropEmit emit);

// Local paths of a text/uri-list; empty when any entry is not a local file.
std::vector<std::string> local_paths(const char* const* uris);

}  // namespace vemra::app
