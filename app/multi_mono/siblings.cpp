/*
 * Finds, from one opened mono WAV, the other files in its folder that complete a 5.1 or 7.1 set
 * with the same base name, and checks that a set's members agree in format.
 * scan_multi_mono_siblings parses the opened file's name under both layouts and lists its folder
 * once. It sorts each matching regular file into per-layout channel slots, then tries 7.1 before
 * 5.1. A layout is accepted only when every slot holds exactly one path and verify_consistency
 * passes on the inspected files. verify_consistency compares each entry with the first and returns
 * the first mismatch as a coded error.
 */
#include "app/multi_mono/siblings.h"

#include <filesystem>
#include <system_error>

#include "app/multi_mono/text.h"

namespace vemra::multi_mono {

namespace fs = std::filesystem;

namespace {

// Short form for the error detail; format_name gives the longer form used in the diagnostic text.
const char* format_short(SampleFormat f) { return f == SampleFormat::IeeeFloat ? "float" : "PCM"; }
const char* format_name(SampleFormat f) { return f == SampleFormat::IeeeFloat ? "IeeeFloat" : "PcmInteger"; }

}  // namespace

Result<MonoWavInfo> verify_consistency(const std::vector<MonoWavInfo>& infos, const std::vector<std::string>& paths,
                                       bool seven_one) {
  // The count check must come first, because the loop below indexes both vectors up to this count.
  const size_t expected = seven_one ? 8 : 6;
  if (infos.size() != expected || paths.size() != expected) {
    const std::string text = cat("Expected exactly ", expected, " metadata entries");
    return MultiMonoError{ErrorCode::InternalError, std::nullopt, text, text};
  }
  // The first entry is the reference; any error returned names the later, differing file by its
  // base name.
  const MonoWavInfo& ref = infos[0];
  const std::string& rp = paths[0];
  for (size_t i = 1; i < expected; ++i) {
    const MonoWavInfo& x = infos[i];
    const std::string& xp = paths[i];
    auto err = [&](ErrorCode code, std::string detail, std::string diagnostic) {
      return MultiMonoError{code, path_basename(xp), std::move(detail), std::move(diagnostic)};
    };
    // The checks run in a fixed order (rate, encoding, bits, valid bits, frames) and only the
    // first mismatch is reported, so a file that differs in both rate and bits reports only the
    // rate.
    if (x.sample_rate != ref.sample_rate)
      return err(ErrorCode::SampleRateMismatch, cat(ref.sample_rate, " vs ", x.sample_rate),
                 cat("Sample rate mismatch: '", rp, "' is ", ref.sample_rate, " Hz, but '", xp, "' is ", x.sample_rate, " Hz"));
    if (x.format != ref.format)
      return err(ErrorCode::FormatMismatch, cat(format_short(ref.format), " vs ", format_short(x.format)),
                 cat("Encoding mismatch: '", rp, "' is ", format_name(ref.format), ", but '", xp, "' is ", format_name(x.format)));
    if (x.bits != ref.bits)
      return err(ErrorCode::FormatMismatch, cat(ref.bits, "-bit vs ", x.bits, "-bit"),
                 cat("Bit depth mismatch: '", rp, "' is ", ref.bits, "-bit, but '", xp, "' is ", x.bits, "-bit"));
    if (x.valid_bits != ref.valid_bits)
      return err(ErrorCode::FormatMismatch, cat(ref.valid_bits, " vs ", x.valid_bits),
                 cat("Valid bits mismatch: '", rp, "' has ", ref.valid_bits, ", but '", xp, "' has ", x.valid_bits));
    if (x.frames != ref.frames)
      return err(ErrorCode::LengthMismatch, cat(ref.frames, " vs ", x.frames),
                 cat("Sample frame count mismatch: '", rp, "' has ", ref.frames, " frames, but '", xp, "' has ", x.frames,
                     " frames"));
  }
  return ref;
}

// Any parse, inspection, directory or consistency failure returns nullopt rather than an error.
std::optional<SiblingGroup> scan_multi_mono_siblings(const std::string& path) {
  std::optional<ParsedTrackChannel> own51, own71;
  // The name is parsed under both layouts, because it may be valid in one layout and not the
  // other; either success is enough to go on.
  if (auto r = parse_channel_from_path(path, false); !error_of(r)) own51 = std::get<ParsedTrackChannel>(r);
  if (auto r = parse_channel_from_path(path, true); !error_of(r)) own71 = std::get<ParsedTrackChannel>(r);
  if (!own51 && !own71) return std::nullopt;
  // When both parses succeed, the base name from the 7.1 parse is used.
  const std::string base = own71 ? own71->base_name : own51->base_name;

  // The opened file must itself be a readable WAV; its info is kept and reused in try_layout
  // instead of being read again.
  auto own_info = inspect_wav_file(path);
  if (error_of(own_info)) return std::nullopt;

  const auto own_name = utf8_file_name(path);
  if (!own_name) return std::nullopt;
  // The parent is cut at the last '/', keeping "/" for a file at the root: "/a.wav" gives "/",
  // "x/a.wav" gives "x", and "a.wav" gives "" and so ".".
  const size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
  const fs::path folder = parent.empty() ? fs::path(".") : fs::path(parent);

  // Each slot collects every path that claims its position, so a missing or doubled channel shows
  // up later as a slot size other than one.
  std::vector<std::string> slots51[6], slots71[8];
  auto add = [&](const std::optional<ParsedTrackChannel>& parsed, Layout layout, const std::string& p) {
    // Files whose base name differs (ASCII case ignored) or whose channel is not part of the
    // layout are dropped.
    if (!parsed || !equals_ignore_ascii_case(parsed->base_name, base) || !layout_has(layout, parsed->channel)) return;
    const size_t pos = layout_position(layout, parsed->channel);
    (layout == Layout::Surround71 ? slots71 : slots51)[pos].push_back(p);
  };

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  size_t entries = 0;
  // Incrementing with an error code keeps the loop from throwing; an error at any step, including
  // the end check below, yields no group.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    // Every entry counts toward the limit, even ones skipped below, so a very large folder gives
    // no group.
    if (++entries > kSiblingScanLimit) return std::nullopt;
    std::error_code sec;
    // symlink_status does not follow links, so symbolic links are skipped along with other
    // non-regular entries.
    const fs::file_status st = it->symlink_status(sec);
    if (sec || !fs::is_regular_file(st)) continue;
    const std::string name = it->path().filename().string();
    if (!is_utf8(name)) continue;
    // The opened file is added under its original path and with its own parses, so try_layout can
    // recognise it by comparing with path even though the folder-joined spelling may differ.
    if (name == *own_name) {
      add(own51, Layout::Surround51, path);
      add(own71, Layout::Surround71, path);
      continue;
    }
    const std::string candidate = (folder / name).string();
    auto p51 = parse_channel_from_path(candidate, false);
    auto p71 = parse_channel_from_path(candidate, true);
    add(error_of(p51) ? std::nullopt : std::optional(std::get<ParsedTrackChannel>(p51)), Layout::Surround51, candidate);
    add(error_of(p71) ? std::nullopt : std::optional(std::get<ParsedTrackChannel>(p71)), Layout::Surround71, candidate);
  }
  if (ec) return std::nullopt;

  // Builds the ordered path list for one layout and inspects every member except the opened file.
  auto try_layout = [&](Layout layout, std::vector<std::string>* slots) -> std::optional<SiblingGroup> {
    const size_t n = layout_channel_count(layout);
    std::vector<std::string> paths;
    std::vector<MonoWavInfo> infos;
    for (size_t i = 0; i < n; ++i) {
      // Zero or several candidates for any one channel rule out this layout.
      if (slots[i].size() != 1) return std::nullopt;
      const std::string& p = slots[i][0];
      if (p == path) {
        infos.push_back(std::get<MonoWavInfo>(own_info));
      } else {
        auto info = inspect_wav_file(p);
        if (error_of(info)) return std::nullopt;
        infos.push_back(std::get<MonoWavInfo>(info));
      }
      paths.push_back(p);
    }
    if (error_of(verify_consistency(infos, paths, layout == Layout::Surround71))) return std::nullopt;
    return SiblingGroup{layout, std::move(paths), base};
  };
  // 7.1 is tried first; if it fails and the name also parsed as 5.1, the 5.1 set is tried.
  if (own71)
    if (auto g = try_layout(Layout::Surround71, slots71)) return g;
  if (own51)
    if (auto g = try_layout(Layout::Surround51, slots51)) return g;
  return std::nullopt;
}

// Paths and the base name go through lossy_utf8, so the JSON always holds valid UTF-8 even for raw
// byte names.
nlohmann::ordered_json SiblingGroup::to_json() const {
  nlohmann::ordered_json j;
  j["layout"] = layout_json_name(layout);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : paths) list.push_back(lossy_utf8(p));
  j["paths"] = std::move(list);
  j["baseName"] = lossy_utf8(base_name);
  return j;
}

}  // namespace vemra::multi_mono
