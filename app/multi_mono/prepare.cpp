#include "app/multi_mono/prepare.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "app/multi_mono/siblings.h"
#include "app/multi_mono/text.h"

namespace vemra::multi_mono {

namespace fs = std::filesystem;

namespace {

// Large sequential blocks: the sources are read with few system calls, and the hash and the
// interleaving run on two cores at once.
constexpr size_t kHashBlock = size_t(4) << 20;
constexpr uint64_t kBlockFrames = 32768;
constexpr uint64_t kRiffLimit = 0xFFFFFFEF;

const uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const uint8_t kFloatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::mutex g_temp_root_lock;
std::atomic<uint64_t> g_part_counter{0};

// An open file descriptor, closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; false (errno set) when closing reported an error.
  bool close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads exactly `n` bytes at `offset`. 0 when done; an errno value; or -1 for an early end.
int read_exactly(int fd, void* dst, size_t n, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(dst);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return -1;
    p += got;
    n -= size_t(got);
    offset += uint64_t(got);
  }
  return 0;
}

// Writes all `n` bytes. 0, or the errno value.
int write_all(int fd, const void* src, size_t n) {
  const auto* p = static_cast<const uint8_t*>(src);
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += put;
    n -= size_t(put);
  }
  return 0;
}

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

std::string read_error(int code) {
  return code > 0 ? system_error_text(code) : std::string("failed to fill whole buffer");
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
    Fd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f) {
      const std::string e = system_error_text(errno);
      return internal(cat("open failed: ", e), cat("Failed to open '", p, "' for identity hashing: ", e));
    }
    ::posix_fadvise(f.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat st {};
    if (fstat(f.get(), &st) != 0) {
      const std::string e = system_error_text(errno);
      return internal(cat("metadata failed: ", e), cat("Failed to read metadata for '", p, "': ", e));
    }
    update_le(static_cast<uint64_t>(st.st_size), 8);
    if (st.st_mtim.tv_sec >= 0) {
      update_le(static_cast<uint64_t>(st.st_mtim.tv_sec), 8);
      update_le(static_cast<uint64_t>(st.st_mtim.tv_nsec), 4);
    }
    for (;;) {
      const ssize_t got = ::read(f.get(), block.data(), block.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        const std::string e = system_error_text(errno);
        return internal(cat("read failed: ", e), cat("Failed reading '", p, "' for identity hashing: ", e));
      }
      if (got == 0) break;
      update(block.data(), size_t(got));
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

// What identifies a set without reading it: paths, sizes and modification times. Used only to
// predict that a set was prepared before; the content hash still decides.
std::string metadata_key(const std::vector<std::string>& paths) {
  std::string key;
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {};
    key += p;
    key += cat('\0', uint64_t(st.st_size), ':', int64_t(st.st_mtim.tv_sec), '.', int64_t(st.st_mtim.tv_nsec), '\0');
  }
  return key;
}

// Sets prepared by this process: metadata key -> content hash.
std::mutex g_prepared_lock;
std::map<std::string, std::string> g_prepared;

std::optional<std::string> prepared_before(const std::string& key) {
  if (key.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(g_prepared_lock);
  auto it = g_prepared.find(key);
  if (it == g_prepared.end()) return std::nullopt;
  return it->second;
}

void remember_prepared(const std::string& key, const std::string& hex) {
  if (key.empty()) return;
  std::lock_guard<std::mutex> lock(g_prepared_lock);
  g_prepared[key] = hex;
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

// Copies `frames` frames of every channel into `out` in frame order. Each sample's bytes are
// copied unchanged; widths the compiler knows turn into plain loads and stores.
template <size_t kBytes>
void interleave_block(const std::vector<std::vector<uint8_t>>& in, size_t frames, uint8_t* out) {
  const size_t channels = in.size();
  const uint8_t* src[8];
  for (size_t c = 0; c < channels; ++c) src[c] = in[c].data();
  for (size_t f = 0; f < frames; ++f) {
    for (size_t c = 0; c < channels; ++c) {
      if constexpr (kBytes == 3) {
        // Four bytes at a time: the extra byte is overwritten by the next sample (the buffers
        // carry one byte of slack for the very last one).
        std::memcpy(out, src[c] + f * 3, 4);
      } else {
        std::memcpy(out, src[c] + f * kBytes, kBytes);
      }
      out += kBytes;
    }
  }
}

void interleave_any(const std::vector<std::vector<uint8_t>>& in, size_t frames, size_t bps, uint8_t* out) {
  switch (bps) {
    case 2: return interleave_block<2>(in, frames, out);
    case 3: return interleave_block<3>(in, frames, out);
    case 4: return interleave_block<4>(in, frames, out);
    default:
      for (size_t f = 0; f < frames; ++f)
        for (const auto& ch : in) {
          std::memcpy(out, ch.data() + f * bps, bps);
          out += bps;
        }
  }
}

// Writes the part file; the caller removes it after a failure.
std::optional<MultiMonoError> write_interleaved(const fs::path& part, const InterleavedFormat& fmt,
                                                const std::vector<std::string>& paths,
                                                const std::vector<MonoWavInfo>& infos) {
  // Truncates a stale part file of the same name, but never writes through a link.
  Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) {
    const std::string e = system_error_text(errno);
    return internal(cat("create part file: ", e), cat("Failed to create temp part file '", part.string(), "': ", e));
  }
  // The header goes out in one write; a failure names its last field, where a buffered
  // field-by-field write would have noticed it.
  const auto fields = multi_mono_header(fmt);
  std::vector<uint8_t> header;
  for (const auto& field : fields) header.insert(header.end(), field.bytes.begin(), field.bytes.end());
  if (const int err = write_all(out.get(), header.data(), header.size())) {
    const std::string e = system_error_text(err);
    return internal(cat("write ", fields.back().name, ": ", e), cat("Write failed: ", e));
  }

  const size_t channels = paths.size();
  const size_t bps = fmt.bits / 8;
  std::vector<Fd> sources;
  for (size_t c = 0; c < channels; ++c) {
    Fd f(::open(paths[c].c_str(), O_RDONLY | O_CLOEXEC));
    if (!f) {
      const std::string e = system_error_text(errno);
      return internal(cat("open failed: ", e), cat("Failed opening source file '", paths[c], "': ", e));
    }
    struct stat st {};
    if (fstat(f.get(), &st) != 0 || infos[c].data_offset > uint64_t(std::numeric_limits<off_t>::max())) {
      const std::string e = system_error_text(errno ? errno : EINVAL);
      return internal(cat("seek failed: ", e), cat("Seek failed in '", paths[c], "': ", e));
    }
    ::posix_fadvise(f.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    sources.push_back(std::move(f));
  }

  // One byte of slack for the four-byte copies of three-byte samples.
  std::vector<std::vector<uint8_t>> in(channels, std::vector<uint8_t>(kBlockFrames * bps + 1));
  std::vector<uint8_t> block(kBlockFrames * bps * channels + 1);
  uint64_t done = 0;
  while (done < fmt.frames) {
    const size_t n = static_cast<size_t>(std::min(fmt.frames - done, kBlockFrames));
    for (size_t c = 0; c < channels; ++c) {
      if (const int err = read_exactly(sources[c].get(), in[c].data(), n * bps, infos[c].data_offset + done * bps)) {
        const std::string e = read_error(err);
        return internal(cat("read channel ", c, " failed: ", e), cat("Failed reading audio data from channel ", c, ": ", e));
      }
    }
    interleave_any(in, n, bps, block.data());
    const size_t bytes = n * bps * channels;
    if (const int err = write_all(out.get(), block.data(), bytes)) {
      const std::string e = system_error_text(err);
      return internal(cat("write interleaved failed: ", e), cat("Failed writing interleaved data: ", e));
    }
    done += n;
  }
  if (!out.close()) {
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

  const uint64_t expected = multi_mono_header_size(fmt.data_size()) + fmt.data_size();
  auto reusable = [&](const fs::path& final_path) {
    struct stat st {};
    return lstat(final_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == expected;
  };
  auto finish = [&](const std::string& hex, const fs::path& final_path) {
    return PreparedMultiMonoSource{lossy_utf8(final_path.string()), "multimono:" + hex, set.display_name, set.paths,
                                   static_cast<uint32_t>(set.paths.size())};
  };
  const std::string key = metadata_key(set.paths);

  // A set this process prepared before, unchanged on the surface: the hash alone confirms it.
  if (auto known = prepared_before(key)) {
    auto root_r = ensure_temp_root();
    if (auto* e = error_of(root_r)) return *e;
    const fs::path final_path = std::get<fs::path>(root_r) / (*known + ".wav");
    if (reusable(final_path)) {
      auto hex_r = content_hash(set.paths);
      if (auto* e = error_of(hex_r)) return *e;
      const std::string& hex = std::get<std::string>(hex_r);
      if (hex == *known) return finish(hex, final_path);
    }
  }

  // Otherwise the hash (one core) and the interleaved part file (the other) are made at once;
  // the part file is named by its counter until the hash gives it its place.
  Result<std::string> hex_r = std::string();
  std::thread hasher([&] { hex_r = content_hash(set.paths); });
  auto root_r = ensure_temp_root();
  std::optional<MultiMonoError> failed;
  fs::path part;
  if (!error_of(root_r)) {
    part = std::get<fs::path>(root_r) / cat("prepare-", g_part_counter.fetch_add(1), ".wav.part");
    failed = write_interleaved(part, fmt, set.paths, infos);
  }
  hasher.join();
  auto drop_part = [&] {
    std::error_code ec;
    if (!part.empty()) fs::remove(part, ec);
  };
  // Errors in the order the steps come: hash, temporary folder, writing.
  if (auto* e = error_of(hex_r)) {
    drop_part();
    return *e;
  }
  if (auto* e = error_of(root_r)) return *e;
  if (failed) {
    drop_part();
    return *failed;
  }
  const std::string& hex = std::get<std::string>(hex_r);
  const fs::path final_path = std::get<fs::path>(root_r) / (hex + ".wav");
  if (reusable(final_path)) {
    drop_part();  // another preparation of the same set finished first
  } else if (std::rename(part.c_str(), final_path.c_str()) != 0) {
    const std::string e = system_error_text(errno);
    drop_part();
    return internal(cat("rename ", part.string(), " -> ", final_path.string(), ": ", e),
                    cat("Failed renaming part file to '", final_path.string(), "': ", e));
  }
  remember_prepared(key, hex);
  return finish(hex, final_path);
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
