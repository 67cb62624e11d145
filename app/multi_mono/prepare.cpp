#include "app/multi_mono/prepare.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "app/multi_mono/siblings.h"
#include "app/multi_mono/text.h"

namespace vemra::multi_mono {

namespace fs = std::filesystem;

namespace {

constexpr size_t kIoBuffer = 8192;
constexpr size_t kHashBlock = 65536;
constexpr uint64_t kBlockFrames = 4096;
constexpr uint64_t kRiffLimit = 0xFFFFFFEF;

const uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const uint8_t kFloatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::mutex g_temp_root_lock;
std::atomic<uint64_t> g_part_counter{0};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::vector<uint8_t> le(uint64_t v, int bytes) {
  std::vector<uint8_t> out(bytes);
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}
std::vector<uint8_t> tag(const char* id) { return std::vector<uint8_t>(id, id + 4); }

MultiMonoError internal(std::string detail, std::string diagnostic) {
  return MultiMonoError{ErrorCode::InternalError, std::nullopt, std::move(detail), std::move(diagnostic)};
}

std::string read_error(std::FILE* f) {
  return std::ferror(f) ? system_error_text(errno) : std::string("failed to fill whole buffer");
}

// Channel order of the set and its display name.
struct Assigned {
  Layout layout;
  std::vector<std::string> paths;
  std::string display_name;
};

std::string common_stem_prefix(const std::vector<std::string>& paths) {
  std::vector<std::string> stems;
  for (const auto& p : paths) stems.push_back(file_stem(p).value_or(p));
  std::string prefix = stems[0];
  for (const auto& s : stems) {
    size_t n = 0;
    while (n < prefix.size() && n < s.size() && prefix[n] == s[n]) ++n;
    prefix.resize(n);
  }
  // Back to a character boundary: drop a trailing partial UTF-8 sequence.
  while (!prefix.empty() && !is_utf8(prefix)) prefix.pop_back();
  return prefix.empty() ? stems[0] : prefix;
}

Result<Assigned> assign_channels(const std::vector<std::string>& paths, const std::optional<std::vector<Channel>>& assignment) {
  if (paths.size() != 6 && paths.size() != 8) return wrong_file_count(paths.size());
  const Layout layout = paths.size() == 8 ? Layout::Surround71 : Layout::Surround51;
  const size_t n = layout_channel_count(layout);
  const char* label = layout_label(layout);
  std::vector<std::optional<std::string>> slots(n);
  auto missing = [&]() -> std::optional<MultiMonoError> {
    for (size_t i = 0; i < n; ++i) {
      if (!slots[i]) {
        const char* ch = channel_label(channel_at(layout, i));
        return MultiMonoError{ErrorCode::MissingChannel, std::nullopt, ch,
                              cat("Missing required ", label, " channel: '", ch, "'")};
      }
    }
    return std::nullopt;
  };
  auto ordered = [&]() {
    std::vector<std::string> out;
    for (auto& s : slots) out.push_back(*s);
    return out;
  };

  if (assignment) {
    if (assignment->size() != n)
      return MultiMonoError{ErrorCode::WrongFileCount, std::nullopt,
                            cat("assignment length ", assignment->size(), " != layout ", label, " count ", n),
                            cat("Assignment must have exactly ", n, " entries for ", label, " layout")};
    bool seen[8] = {};
    for (Channel c : *assignment) {
      if (!layout_has(layout, c))
        return MultiMonoError{ErrorCode::MissingChannel, std::nullopt, channel_label(c),
                              cat("Channel '", channel_label(c), "' is not part of the ", label, " layout")};
      if (seen[static_cast<size_t>(c)])
        return MultiMonoError{ErrorCode::DuplicateChannel, std::nullopt, channel_label(c),
                              cat("Channel '", channel_label(c), "' appears more than once in the assignment")};
      seen[static_cast<size_t>(c)] = true;
    }
    for (size_t i = 0; i < n; ++i) {
      auto& slot = slots[layout_position(layout, (*assignment)[i])];
      if (slot)
        return MultiMonoError{ErrorCode::DuplicateChannel, path_basename(paths[i]), channel_label((*assignment)[i]),
                              cat("Duplicate channel '", channel_label((*assignment)[i]), "' in assignment: ", paths[i])};
      slot = paths[i];
    }
    if (auto e = missing()) return *e;
    return Assigned{layout, ordered(), common_stem_prefix(paths)};
  }

  std::vector<ParsedTrackChannel> parsed;
  for (const auto& p : paths) {
    auto r = parse_channel_from_path(p, layout == Layout::Surround71);
    if (auto* e = error_of(r)) return *e;
    parsed.push_back(std::get<ParsedTrackChannel>(r));
  }
  const std::string& base = parsed[0].base_name;
  for (const auto& t : parsed) {
    if (!equals_ignore_ascii_case(t.base_name, base))
      return MultiMonoError{ErrorCode::MismatchedBaseName, path_basename(t.path), cat("'", base, "' vs '", t.base_name, "'"),
                            cat("Mismatched base names in ", label, " files: '", base, "' vs '", t.base_name, "'")};
  }
  for (const auto& t : parsed) {
    auto& slot = slots[layout_position(layout, t.channel)];
    if (slot)
      return MultiMonoError{ErrorCode::DuplicateChannel, path_basename(t.path), channel_label(t.channel),
                            cat("Duplicate channel '", channel_label(t.channel), "' found in file: ", t.path)};
    slot = t.path;
  }
  if (auto e = missing()) return *e;
  return Assigned{layout, ordered(), base};
}

// SHA-256 over the set's paths, sizes, modification times and contents.
Result<std::string> content_hash(const std::vector<std::string>& paths) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return internal("sha256 unavailable", "Failed to initialise SHA-256");
  auto update = [&](const void* p, size_t n) { EVP_DigestUpdate(ctx.get(), p, n); };
  auto update_le = [&](uint64_t v, int bytes) {
    auto b = le(v, bytes);
    update(b.data(), b.size());
  };
  static const char kPrefix[] = "vemra_multimono_v2:";
  update(kPrefix, sizeof kPrefix - 1);
  std::vector<uint8_t> block(kHashBlock);
  for (const auto& p : paths) {
    update(p.data(), p.size());
    update(":", 1);
    File f(std::fopen(p.c_str(), "rb"));
    if (!f) {
      const std::string e = system_error_text(errno);
      return internal(cat("open failed: ", e), cat("Failed to open '", p, "' for identity hashing: ", e));
    }
    std::setvbuf(f.get(), nullptr, _IOFBF, kIoBuffer);
    struct stat st {};
    if (fstat(fileno(f.get()), &st) != 0) {
      const std::string e = system_error_text(errno);
      return internal(cat("metadata failed: ", e), cat("Failed to read metadata for '", p, "': ", e));
    }
    update_le(static_cast<uint64_t>(st.st_size), 8);
    if (st.st_mtim.tv_sec >= 0) {
      update_le(static_cast<uint64_t>(st.st_mtim.tv_sec), 8);
      update_le(static_cast<uint64_t>(st.st_mtim.tv_nsec), 4);
    }
    for (;;) {
      const size_t got = std::fread(block.data(), 1, block.size(), f.get());
      if (got > 0) update(block.data(), got);
      if (got < block.size()) {
        if (std::ferror(f.get())) {
          const std::string e = system_error_text(errno);
          return internal(cat("read failed: ", e), cat("Failed reading '", p, "' for identity hashing: ", e));
        }
        break;
      }
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The private folder, created when missing. A link, anything but a folder, or a folder another
// user could write into is refused: the prepared files are written there by name.
Result<fs::path> ensure_temp_root() {
  std::lock_guard<std::mutex> lock(g_temp_root_lock);
  const fs::path root = multi_mono_temp_root();
  const std::string shown = multi_mono::quoted(root.string());
  auto symlink_error = [&] {
    return internal(cat("temp root ", shown, " is a symlink"),
                    cat("Temp root '", shown, "' is a symlink, which is rejected for security"));
  };
  auto private_check = [&](const struct stat& st) -> Result<fs::path> {
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return internal(cat("temp root ", shown, " is not private to this user"),
                      cat("Temp root '", shown, "' is owned by another user or writable by others, which is rejected for security"));
    return root;
  };
  struct stat st {};
  if (lstat(root.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return symlink_error();
    if (!S_ISDIR(st.st_mode))
      return internal(cat("temp root ", shown, " exists but is not a directory"),
                      cat("Temp root '", shown, "' exists but is not a directory"));
    return private_check(st);
  }
  std::error_code ec;
  fs::create_directories(root.parent_path(), ec);
  if (!ec && ::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) ec = std::error_code(errno, std::generic_category());
  if (ec) {
    const std::string e = system_error_text(ec.value());
    return internal(cat("create_dir_all failed: ", e), cat("Failed to create temp root directory '", shown, "': ", e));
  }
  if (lstat(root.c_str(), &st) != 0) {
    const std::string e = system_error_text(errno);
    return internal(cat("symlink_metadata failed: ", e),
                    cat("Failed to read metadata of temp root directory '", shown, "': ", e));
  }
  if (S_ISLNK(st.st_mode)) return symlink_error();
  if (!S_ISDIR(st.st_mode))
    return internal(cat("temp root ", shown, " was created but is not a directory"),
                    cat("Temp root '", shown, "' was created but is not a directory"));
  return private_check(st);
}

// Writes the part file; the caller removes it after a failure.
std::optional<MultiMonoError> write_interleaved(const fs::path& part, const InterleavedFormat& fmt,
                                                const std::vector<std::string>& paths,
                                                const std::vector<MonoWavInfo>& infos) {
  // Truncates a stale part file of the same name, but never writes through a link.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  File out(fd >= 0 ? ::fdopen(fd, "wb") : nullptr);
  if (!out) {
    if (fd >= 0) ::close(fd);
    const std::string e = system_error_text(errno);
    return internal(cat("create part file: ", e), cat("Failed to create temp part file '", part.string(), "': ", e));
  }
  std::setvbuf(out.get(), nullptr, _IOFBF, kIoBuffer);
  for (const auto& field : multi_mono_header(fmt)) {
    if (std::fwrite(field.bytes.data(), 1, field.bytes.size(), out.get()) != field.bytes.size()) {
      const std::string e = system_error_text(errno);
      return internal(cat("write ", field.name, ": ", e), cat("Write failed: ", e));
    }
  }

  const size_t channels = paths.size();
  const size_t bps = fmt.bits / 8;
  std::vector<File> sources;
  for (size_t c = 0; c < channels; ++c) {
    File f(std::fopen(paths[c].c_str(), "rb"));
    if (!f) {
      const std::string e = system_error_text(errno);
      return internal(cat("open failed: ", e), cat("Failed opening source file '", paths[c], "': ", e));
    }
    std::setvbuf(f.get(), nullptr, _IOFBF, kIoBuffer);
    if (fseeko(f.get(), static_cast<off_t>(infos[c].data_offset), SEEK_SET) != 0) {
      const std::string e = system_error_text(errno);
      return internal(cat("seek failed: ", e), cat("Seek failed in '", paths[c], "': ", e));
    }
    sources.push_back(std::move(f));
  }

  std::vector<std::vector<uint8_t>> in(channels, std::vector<uint8_t>(kBlockFrames * bps));
  std::vector<uint8_t> block(kBlockFrames * bps * channels);
  uint64_t remaining = fmt.frames;
  while (remaining > 0) {
    const size_t n = static_cast<size_t>(std::min(remaining, kBlockFrames));
    for (size_t c = 0; c < channels; ++c) {
      if (std::fread(in[c].data(), 1, n * bps, sources[c].get()) != n * bps) {
        const std::string e = read_error(sources[c].get());
        return internal(cat("read channel ", c, " failed: ", e), cat("Failed reading audio data from channel ", c, ": ", e));
      }
    }
    uint8_t* w = block.data();
    for (size_t f = 0; f < n; ++f) {
      for (size_t c = 0; c < channels; ++c) {
        std::memcpy(w, in[c].data() + f * bps, bps);
        w += bps;
      }
    }
    const size_t bytes = n * bps * channels;
    if (std::fwrite(block.data(), 1, bytes, out.get()) != bytes) {
      const std::string e = system_error_text(errno);
      return internal(cat("write interleaved failed: ", e), cat("Failed writing interleaved data: ", e));
    }
    remaining -= n;
  }
  if (std::fflush(out.get()) != 0 || std::fclose(out.release()) != 0) {
    const std::string e = system_error_text(errno);
    return internal(cat("flush failed: ", e), cat("Failed flushing temp part file: ", e));
  }
  return std::nullopt;
}

}  // namespace

bool needs_rf64(uint64_t data_size) { return data_size > kRiffLimit - 68; }
uint64_t multi_mono_header_size(uint64_t data_size) { return needs_rf64(data_size) ? 104 : 68; }

std::vector<HeaderField> multi_mono_header(const InterleavedFormat& f) {
  const uint64_t data = f.data_size();
  const uint16_t block_align = static_cast<uint16_t>(f.channels * (f.bits / 8));
  std::vector<uint8_t> fmt_body;
  auto put = [&](std::vector<uint8_t> b) { fmt_body.insert(fmt_body.end(), b.begin(), b.end()); };
  put(le(0xFFFE, 2));
  put(le(f.channels, 2));
  put(le(f.sample_rate, 4));
  put(le(uint64_t(f.sample_rate) * block_align, 4));
  put(le(block_align, 2));
  put(le(f.bits, 2));
  put(le(22, 2));
  put(le(f.valid_bits, 2));
  put(le(f.channels == 8 ? 0x63F : 0x3F, 4));
  const uint8_t* guid = f.format == SampleFormat::IeeeFloat ? kFloatGuid : kPcmGuid;
  fmt_body.insert(fmt_body.end(), guid, guid + 16);

  if (!needs_rf64(data)) {
    return {{"riff tag", tag("RIFF")}, {"riff size", le(data + 60, 4)}, {"wave tag", tag("WAVE")},
            {"fmt tag", tag("fmt ")},  {"fmt size", le(40, 4)},         {"fmt body", fmt_body},
            {"data tag", tag("data")}, {"data size", le(data, 4)}};
  }
  return {{"rf64 tag", tag("RF64")},     {"riff size", le(0xFFFFFFFF, 4)}, {"wave tag", tag("WAVE")},
          {"ds64 tag", tag("ds64")},     {"ds64 size", le(28, 4)},         {"ds64 riff size", le(data + 96, 8)},
          {"ds64 data size", le(data, 8)}, {"ds64 sample count", le(f.frames, 8)}, {"ds64 table length", le(0, 4)},
          {"fmt tag", tag("fmt ")},      {"fmt size", le(40, 4)},          {"fmt body", fmt_body},
          {"data tag", tag("data")},     {"data size", le(0xFFFFFFFF, 4)}};
}

fs::path multi_mono_temp_root() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / cat("vemra-player-pro-multimono-", ::getpid());
}

Result<PreparedMultiMonoSource> prepare_multi_mono_source(const std::vector<std::string>& paths,
                                                          const std::optional<std::vector<Channel>>& assignment) {
  auto assigned_r = assign_channels(paths, assignment);
  if (auto* e = error_of(assigned_r)) return *e;
  const Assigned& set = std::get<Assigned>(assigned_r);
  const bool seven_one = set.layout == Layout::Surround71;

  std::vector<MonoWavInfo> infos;
  for (const auto& p : set.paths) {
    auto info = inspect_wav_file(p);
    if (auto* e = error_of(info)) return *e;
    infos.push_back(std::get<MonoWavInfo>(info));
  }
  auto ref_r = verify_consistency(infos, set.paths, seven_one);
  if (auto* e = error_of(ref_r)) return *e;
  const MonoWavInfo& ref = std::get<MonoWavInfo>(ref_r);

  InterleavedFormat fmt;
  fmt.channels = static_cast<uint16_t>(set.paths.size());
  fmt.sample_rate = ref.sample_rate;
  fmt.bits = ref.bits;
  fmt.valid_bits = ref.valid_bits;
  fmt.format = ref.format;
  fmt.frames = infos[0].frames;

  auto hex_r = content_hash(set.paths);
  if (auto* e = error_of(hex_r)) return *e;
  const std::string& hex = std::get<std::string>(hex_r);

  auto root_r = ensure_temp_root();
  if (auto* e = error_of(root_r)) return *e;
  const fs::path& root = std::get<fs::path>(root_r);

  const fs::path final_path = root / (hex + ".wav");
  const uint64_t expected = multi_mono_header_size(fmt.data_size()) + fmt.data_size();
  struct stat st {};
  const bool reusable = lstat(final_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == expected;
  if (!reusable) {
    const fs::path part = root / cat(hex, "-", g_part_counter.fetch_add(1), ".wav.part");
    auto failed = write_interleaved(part, fmt, set.paths, infos);
    if (!failed && std::rename(part.c_str(), final_path.c_str()) != 0) {
      const std::string e = system_error_text(errno);
      failed = internal(cat("rename ", part.string(), " -> ", final_path.string(), ": ", e),
                        cat("Failed renaming part file to '", final_path.string(), "': ", e));
    }
    if (failed) {
      std::error_code ec;
      fs::remove(part, ec);
      return *failed;
    }
  }
  return PreparedMultiMonoSource{lossy_utf8(final_path.string()), "multimono:" + hex, set.display_name, set.paths,
                                 static_cast<uint32_t>(set.paths.size())};
}

nlohmann::ordered_json PreparedMultiMonoSource::to_json() const {
  nlohmann::ordered_json j;
  j["playbackPath"] = lossy_utf8(playback_path);
  j["sourceKey"] = source_key;
  j["displayName"] = lossy_utf8(display_name);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : source_paths) list.push_back(lossy_utf8(p));
  j["sourcePaths"] = std::move(list);
  j["channels"] = channels;
  return j;
}

}  // namespace vemra::multi_mono
