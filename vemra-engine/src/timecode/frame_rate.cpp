#include "vemra-engine/src/timecode/frame_rate.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vemra-engine/src/adm/adm_xml.h"
#include "vemra-engine/src/adm/chunk_reader.h"
#include "vemra-engine/src/adm/render_plan.h"

namespace vemra::timecode {

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kAtmosSegmentId = 9;
constexpr double kSidecarTolerance = 1.0 / 48000.0;

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<double> fps_for_code(uint8_t code) {
  switch (code) {
    case 1: return 23.976023976023978;  // 24000/1001
    case 2: return 24.0;
    case 3: return 25.0;
    case 4:
    case 5: return 29.970029970029973;  // 30000/1001 as the metadata tools write it
    case 6: return 30.0;
    default: return std::nullopt;
  }
}

std::optional<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = out.str();
  if (!adm::utf8_error(reinterpret_cast<const uint8_t*>(text.data()), text.size()).empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<double> dbmd_frame_rate(const std::vector<uint8_t>& dbmd) {
  if (dbmd.size() < 3) return std::nullopt;
  size_t i = 0;
  while (i < dbmd.size()) {
    const uint8_t id = dbmd[i];
    if (id == 0 || i + 3 > dbmd.size()) break;
    const size_t size = size_t(dbmd[i + 1]) | size_t(dbmd[i + 2]) << 8;
    const size_t payload = i + 3;
    if (payload + size > dbmd.size()) break;
    if (id == kAtmosSegmentId) {
      if (size >= 112) return fps_for_code(dbmd[payload + 111] & 0x0F);
      return std::nullopt;
    }
    i = payload + size + 1;  // one checksum byte after the payload
  }
  return std::nullopt;
}

std::optional<double> programme_start(std::string_view axml) {
  const size_t tag = axml.find("<audioProgramme");
  if (tag == std::string_view::npos) return std::nullopt;
  const size_t close = axml.find('>', tag);
  std::string_view start_tag = axml.substr(tag, close == std::string_view::npos ? std::string_view::npos : close - tag);
  const size_t attr = start_tag.find("start=\"");
  if (attr == std::string_view::npos) return std::nullopt;
  std::string_view value = start_tag.substr(attr + 7);
  const size_t quote = value.find('"');
  // The value runs to the next quote, which may lie beyond this tag.
  if (quote == std::string_view::npos) {
    const size_t abs = axml.find('"', tag + attr + 7);
    if (abs == std::string_view::npos) return std::nullopt;
    value = axml.substr(tag + attr + 7, abs - (tag + attr + 7));
  } else {
    value = value.substr(0, quote);
  }
  std::string_view parts[3];
  for (int k = 0; k < 3; ++k) {
    const size_t colon = value.find(':');
    if ((k < 2) != (colon != std::string_view::npos)) return std::nullopt;
    parts[k] = k < 2 ? value.substr(0, colon) : value;
    if (k < 2) value.remove_prefix(colon + 1);
  }
  auto h = adm::parse_number(parts[0]);
  auto m = adm::parse_number(parts[1]);
  auto s = adm::parse_number(parts[2]);
  if (!h || !m || !s) return std::nullopt;
  return *s + (*h * 3600.0 + *m * 60.0);
}

MasterSidecar parse_master_sidecar(std::string_view text) {
  MasterSidecar sidecar;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!sidecar.fps && line.rfind("fps:", 0) == 0) sidecar.fps = adm::parse_number(line.substr(4));
    else if (!sidecar.offset && line.rfind("offset:", 0) == 0) sidecar.offset = adm::parse_number(line.substr(7));
  }
  return sidecar;
}

FrameRateReport read_frame_rate(const std::string& path) {
  auto chunks = adm::read_adm_chunks_for_timecode(path);
  if (!chunks) return {};
  const std::optional<double> dbmd_fps = chunks->dbmd ? dbmd_frame_rate(*chunks->dbmd) : std::nullopt;
  const auto& axml = chunks->axml;
  if (!adm::utf8_error(axml.data(), axml.size()).empty())
    return FrameRateReport::unreadable(UnreadableReason::MasterHasNoFps, std::nullopt);
  const std::optional<double> start =
      programme_start(std::string_view(reinterpret_cast<const char*>(axml.data()), axml.size()));
  if (dbmd_fps) return FrameRateReport::measured(*dbmd_fps, FrameRateSource::DolbyMetadata);

  const fs::path file(path);
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const std::string stem = file.stem().string();
  std::optional<std::string> text;
  for (const fs::path& candidate : {dir / stem / (stem + ".atmos"), dir / (stem + ".atmos")}) {
    if ((text = read_text_file(candidate))) break;
  }
  if (!text)
    return FrameRateReport::unreadable(chunks->dbmd ? UnreadableReason::DolbyUnspecified : UnreadableReason::NoMasterAlongside,
                                       start);
  const MasterSidecar sidecar = parse_master_sidecar(*text);
  if (!sidecar.fps) return FrameRateReport::unreadable(UnreadableReason::MasterHasNoFps, start);
  if (start && sidecar.offset && std::fabs(*sidecar.offset - *start) <= kSidecarTolerance)
    return FrameRateReport::measured(*sidecar.fps, FrameRateSource::AtmosMaster);
  return FrameRateReport::unreadable(UnreadableReason::MasterDoesNotMatch, start);
}

nlohmann::ordered_json to_json(const FrameRateReport& r) {
  static const char* kKinds[] = {"measured", "unreadable", "notApplicable"};
  static const char* kSources[] = {"dolbyMetadata", "atmosMaster"};
  static const char* kReasons[] = {"noMasterAlongside", "masterDoesNotMatch", "masterHasNoFps", "dolbyUnspecified"};
  nlohmann::ordered_json j;
  j["kind"] = kKinds[int(r.kind)];
  j["fps"] = r.kind == FrameRateKind::Measured ? nlohmann::ordered_json(r.fps) : nullptr;
  j["source"] = r.kind == FrameRateKind::Measured ? nlohmann::ordered_json(kSources[int(r.source)]) : nullptr;
  j["why"] = r.kind == FrameRateKind::Unreadable ? nlohmann::ordered_json(kReasons[int(r.why)]) : nullptr;
  j["admStartSeconds"] = r.kind == FrameRateKind::Unreadable && r.adm_start_seconds
                             ? nlohmann::ordered_json(*r.adm_start_seconds)
                             : nullptr;
  return j;
}

}  // namespace vemra::timecode
