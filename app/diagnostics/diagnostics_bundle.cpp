#include "app/diagnostics/diagnostics_bundle.h"

#include <sys/utsname.h>
#include <system_error>
#include <vector>

#include "app/crash/crash_reporting.h"
#include "app/datafolder/file_io.h"
#include "app/datafolder/utc_text.h"

namespace vemra::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoPanic = "(none recorded)";
constexpr const char* kNoPayloads =
    "(none — this build has no platform crash reporter; crashes are recorded under last panic above)";

bool is_valid_utf8(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::string header(const std::string& timestamp) {
  std::string out = "VEMRA Zivada Vud diagnostics bundle\n";
  out += "Generated: " + timestamp + "\n";
  out += std::string("Version: ") + kAppVersion + "\n";
  out += "OS: linux\n";
  out += "Arch: " + machine_arch() + "\n";
  return out;
}

std::string last_panic_section(const fs::path& dir) {
  auto panic = read_whole_file(dir / kLastPanicName);
  std::string out = "── last panic ──\n";
  out += panic && is_valid_utf8(panic.value()) ? panic.value() : kNoPanic;
  return out;
}

std::string payloads_section(const fs::path& dir) {
  std::vector<std::string> blocks;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".json") continue;
    auto content = read_whole_file(p);
    if (!content || !is_valid_utf8(content.value())) continue;
    std::string name = p.filename().string();
    if (!is_valid_utf8(name)) name = "?";
    blocks.push_back("── " + name + " ──\n" + content.value());
  }
  std::string out = "── Platform crash payloads ──\n";
  if (blocks.empty()) return out + kNoPayloads;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i) out += "\n\n";
    out += blocks[i];
  }
  return out;
}

}  // namespace

std::string machine_arch() {
  utsname names{};
  if (uname(&names) != 0) return "unknown";
  return names.machine;
}

std::string build_diagnostics_bundle(const fs::path& diagnostics_dir, const std::string& timestamp) {
  return header(timestamp) + "\n\n" + last_panic_section(diagnostics_dir) + "\n\n" + payloads_section(diagnostics_dir);
}

Result<std::string> export_diagnostics_bundle(const Result<fs::path>& data_dir, const std::string& out_path) {
  if (!data_dir) return fail("no app_data_dir: " + data_dir.error());
  const std::string text = build_diagnostics_bundle(data_dir.value() / kDiagnosticsFolderName, utc_timestamp_now());
  if (auto r = write_whole_file(out_path, text); !r) return fail(r.error());
  return out_path;
}

}  // namespace vemra::app
