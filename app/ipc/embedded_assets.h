// The page's files, compiled into the executable as a GResource.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <gio/gio.h>

namespace vemra::app {

struct Asset {
  GBytes* bytes = nullptr;  // owned
  std::string content_type;
  std::string path;  // the embedded path that answered

  Asset() = default;
  Asset(GBytes* b, std::string type, std::string p) : bytes(b), content_type(std::move(type)), path(std::move(p)) {}
  Asset(Asset&& o) noexcept : bytes(o.bytes), content_type(std::move(o.content_type)), path(std::move(o.path)) {
    o.bytes = nullptr;
  }
  Asset& operator=(Asset&&) = delete;
  Asset(const Asset&) = delete;
  ~Asset() {
    if (bytes) g_bytes_unref(bytes);
  }
};

class EmbeddedAssets {
 public:
  // `root` is the resource folder holding index.html, e.g. "/com/corvane/vemra/player/pro/ui".
  EmbeddedAssets(GResource* resource, std::string root);
  ~EmbeddedAssets();
  EmbeddedAssets(const EmbeddedAssets&) = delete;
  EmbeddedAssets& operator=(const EmbeddedAssets&) = delete;

  // The file for a URL path; "/" and every path that is not an embedded file answer index.html.
  // Only this resource is searched, so nothing else in the process or on disk is reachable.
  std::optional<Asset> lookup(std::string_view url_path) const;

 private:
  std::optional<Asset> find(const std::string& relative) const;
  GResource* resource_;
  std::string root_;
};

std::string content_type_for(std::string_view path);

}  // namespace vemra::app
