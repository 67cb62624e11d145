#include "app/ipc/embedded_assets.h"

#include <array>
#include <utility>

namespace vemra::app {
namespace {

// A relative path made only of plain segments; anything else cannot name an embedded file.
bool is_plain_path(std::string_view p) {
  if (p.empty()) return false;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view seg = p.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (char c : seg)
      if (c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string content_type_for(std::string_view path) {
  static const std::array<std::pair<std::string_view, std::string_view>, 20> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".glb", "model/gltf-binary"},
      {".gltf", "model/gltf+json"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
  }};
  for (const auto& [ext, type] : types)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return std::string(type);
  return "application/octet-stream";
}

EmbeddedAssets::EmbeddedAssets(GResource* resource, std::string root)
    : resource_(g_resource_ref(resource)), root_(std::move(root)) {
  while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

EmbeddedAssets::~EmbeddedAssets() { g_resource_unref(resource_); }

std::optional<Asset> EmbeddedAssets::find(const std::string& relative) const {
  std::string full = root_ + "/" + relative;
  GBytes* bytes = g_resource_lookup_data(resource_, full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::nullopt;
  return Asset(bytes, content_type_for(relative), relative);
}

std::optional<Asset> EmbeddedAssets::lookup(std::string_view url_path) const {
  while (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
  if (is_plain_path(url_path))
    if (auto asset = find(std::string(url_path))) return asset;
  return find("index.html");
}

}  // namespace vemra::app
