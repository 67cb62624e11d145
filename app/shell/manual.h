// The user manual: one Markdown text per language, rendered by the viewer page shipped beside
// them (share/vemra-zivada-vud/manual next to the program's bin/ folder).
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace vemra::app {

inline constexpr const char* kManualTitle = "VEMRA Zivada Vud Manual";

// The language unchanged when it is one of the eight, otherwise "en".
std::string manual_language(std::string_view lang);

// Where the manuals of this installation are.
std::filesystem::path manual_dir();

// The script that renders the manual, run in the viewer before its own scripts.
std::string manual_render_script(const std::string& base64_markdown, const std::string& lang);

// A manual ready to show, or the text of why not.
struct ManualText {
  bool ok = false;
  std::string error;
  std::filesystem::path viewer;  // viewer.html
  std::string lang;              // normalised
  std::string base64;            // the Markdown, Base64
};

// Normalises `lang`, reads the text whole. A missing or unreadable text gives
// "failed to read {path}: {error}".
ManualText read_manual(const std::filesystem::path& dir, std::string_view lang);

// The viewer page with the render script placed before the viewer's own script, for a browser tab.
// Throws std::runtime_error when the viewer cannot be read.
std::string manual_page_html(const ManualText& manual);

}  // namespace vemra::app
