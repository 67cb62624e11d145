#include "app/shell/manual.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include <glib.h>

namespace vemra::app {
namespace {

constexpr std::array<std::string_view, 8> kLanguages = {"en", "ja", "ko", "de", "fr", "es", "zh-Hans", "zh-Hant"};

// The whole file, or the system's reason.
bool read_whole(const std::filesystem::path& path, std::string& out, std::string& error) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno ? errno : ENOENT);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = std::strerror(errno ? errno : EIO);
    return false;
  }
  out = text.str();
  return true;
}

}  // namespace

std::string manual_language(std::string_view lang) {
  for (auto known : kLanguages)
    if (lang == known) return std::string(known);
  return "en";
}

std::filesystem::path manual_dir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "share/vemra-zivada-vud/manual";
  return exe.parent_path().parent_path() / "share" / "vemra-zivada-vud" / "manual";
}

std::string manual_render_script(const std::string& base64_markdown, const std::string& lang) {
  return "window.addEventListener('DOMContentLoaded',function(){renderBase64Markdown('" + base64_markdown +
         "',{product:'vemra-player-pro',lang:'" + lang + "',title:'" + kManualTitle + "'});});";
}

ManualText read_manual(const std::filesystem::path& dir, std::string_view lang) {
  ManualText manual;
  manual.lang = manual_language(lang);
  manual.viewer = dir / "viewer.html";
  const std::filesystem::path text_path = dir / (manual.lang + ".md");
  std::string markdown, error;
  if (!read_whole(text_path, markdown, error)) {
    manual.error = "failed to read " + text_path.string() + ": " + error;
    return manual;
  }
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(markdown.data()), markdown.size());
  manual.base64 = encoded;
  g_free(encoded);
  manual.ok = true;
  return manual;
}

std::string manual_page_html(const ManualText& manual) {
  std::string viewer, error;
  if (!read_whole(manual.viewer, viewer, error))
    throw std::runtime_error("failed to read " + manual.viewer.string() + ": " + error);
  const std::string script = "<script>" + manual_render_script(manual.base64, manual.lang) + "</script>\n";
  // Before the viewer's first script, so the listener is in place as the desktop window has it.
  size_t at = viewer.find("<script");
  if (at == std::string::npos) at = viewer.find("</head>");
  if (at == std::string::npos) at = 0;
  viewer.insert(at, script);
  return viewer;
}

}  // namespace vemra::app
