// Open/save choosers (GtkFileChooserNative, so desktop portals work) and message/confirm dialogs.
// Each returns at once and answers through its callback when the user closes it; the main loop
// keeps running meanwhile.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace vemra::app {

struct FileFilterSpec {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

// Paths chosen, or nothing when cancelled.
void choose_files_to_open(GtkWindow* parent, bool multiple, const std::vector<FileFilterSpec>& filters,
                          std::function<void(std::optional<std::vector<std::string>>)> done);
void choose_file_to_save(GtkWindow* parent, const std::string& suggested_name,
                         const std::vector<FileFilterSpec>& filters,
                         std::function<void(std::optional<std::string>)> done);

void show_message(GtkWindow* parent, const std::string& title, const std::string& text, std::function<void()> done);
void ask_confirm(GtkWindow* parent, const std::string& title, const std::string& text, std::function<void(bool)> done);

}  // namespace vemra::app
