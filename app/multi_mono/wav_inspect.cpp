/*
 * Reads the header of one WAV file to check that it can serve as a single channel of a multi-mono
 * set, and reports its format, data position and frame count. inspect_wav_file opens the file
 * through a buffered Reader and checks the RIFF or RF64/BW64 header, where RF64 needs ds64 as its
 * first chunk. It then walks the chunks up to the declared container end with overflow checks,
 * parsing fmt, ds64 and data. Each failure carries a code, the base file name, an optional short
 * detail and a longer diagnostic. inspect_multi_mono runs this on each of six or eight paths and
 * attaches the channel parsed from each name, clearing channels claimed more than once.
 */
#include "app/multi_mono/wav_inspect.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/multi_mono/text.h"

namespace vemra::multi_mono {

namespace {

// Offsets above this are rejected so that adding an 8-byte header cannot wrap around.
constexpr uint64_t kMaxOffset = UINT64_MAX - 8;  // above this an 8-byte header cannot follow
constexpr size_t kReadBuffer = 8192;

// Subformat identifiers compared with bytes 8 to 23 of the extensible fmt extension; a match with
// the first applies the PCM rule, with the second the float rule.
const uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const uint8_t kFloatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Little-endian readers, as WAV fields are stored in that byte order.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// Lets unique_ptr close the FILE when the Reader goes out of scope, including on every early
// return.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A file read through a fixed buffer, with errors as system texts.
class Reader {
 public:
  bool open(const std::string& path) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) return false;
    // Full buffering with kReadBuffer bytes, since the header walk makes many small seeks and
    // reads.
    std::setvbuf(file_.get(), nullptr, _IOFBF, kReadBuffer);
    return true;
  }
  // The length comes from fstat on the open handle, so it describes the same file that is being
  // read.
  bool length(uint64_t* out) {
    struct stat st {};
    if (fstat(fileno(file_.get()), &st) != 0) return false;
    *out = static_cast<uint64_t>(st.st_size);
    return true;
  }
  bool seek(uint64_t offset) {
    // Offsets beyond INT64_MAX are refused before the off_t cast, with errno set so that callers'
    // system_error_text still gives a reason.
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
      errno = EINVAL;
      return false;
    }
    return fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) == 0;
  }
  // Exactly n bytes; a short read is an error of its own.
  bool read(uint8_t* out, size_t n) {
    // errno is cleared first, so a read that stops at end of file without setting errno is
    // reported as a short read, not as a stale system error.
    errno = 0;
    if (std::fread(out, 1, n, file_.get()) == n) return true;
    short_read_ = errno == 0;
    return false;
  }
  // Only meaningful right after a failed call, since it reads the last short-read flag and the
  // current errno.
  std::string error() const { return short_read_ ? "failed to fill whole buffer" : system_error_text(errno); }

 private:
  std::unique_ptr<std::FILE, FileCloser> file_;
  bool short_read_ = false;
};

std::string chunk_id_text(const uint8_t* id) {
  return multi_mono::quoted(std::string_view(reinterpret_cast<const char*>(id), 4));
}

// Four uppercase hex digits, e.g. tag 2 becomes "0002".
std::string hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

}  // namespace

Result<MonoWavInfo> inspect_wav_file(const std::string& path) {
  const std::string file = path_basename(path);
  // fail builds the error; corrupt and unsupported fix the code, and only unsupported and NotMono
  // also supply a short detail.
  auto fail = [&](ErrorCode code, std::string diagnostic, std::optional<std::string> detail = std::nullopt) {
    return MultiMonoError{code, file, std::move(detail), std::move(diagnostic)};
  };
  auto corrupt = [&](std::string diagnostic) { return fail(ErrorCode::CorruptWav, std::move(diagnostic)); };
  auto unsupported = [&](std::string detail, std::string diagnostic) {
    return fail(ErrorCode::UnsupportedFormat, std::move(diagnostic), std::move(detail));
  };

  Reader in;
  if (!in.open(path)) return corrupt(cat("Failed to open WAV file '", path, "': ", system_error_text(errno)));
  uint64_t file_len = 0;
  if (!in.length(&file_len)) return corrupt(cat("Failed to get metadata for '", path, "': ", system_error_text(errno)));
  // Fewer than 12 bytes cannot hold the container id, size and the WAVE form type.
  if (file_len <= 11) return fail(ErrorCode::NotWav, cat("File '", path, "' is too short to be a valid WAV"));
  uint8_t head[12];
  if (!in.read(head, 12)) return corrupt(cat("Failed to read header from '", path, "': ", in.error()));

  const bool riff = std::memcmp(head, "RIFF", 4) == 0;
  // BW64 is handled exactly like RF64.
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
  if ((!riff && !rf64) || std::memcmp(head + 8, "WAVE", 4) != 0)
    return fail(ErrorCode::NotWav, cat("File '", path, "' is not a valid RIFF/RF64/BW64 WAVE file"));

  uint64_t end = 0;
  uint64_t offset = 12;
  bool have_ds64 = false;
  uint64_t ds64_data_size = 0, ds64_sample_count = 0;

  // Used for a ds64 chunk found while walking a plain RIFF file; the payload holds the RIFF size
  // at 0, the data size at 8 and the sample count at 16.
  auto read_ds64_payload = [&](uint64_t body) -> std::optional<MultiMonoError> {
    uint8_t p[28];
    if (!in.seek(body) || !in.read(p, 28)) return corrupt(cat("Failed reading ds64 payload in '", path, "': ", in.error()));
    have_ds64 = true;
    ds64_data_size = le64(p + 8);
    ds64_sample_count = le64(p + 16);
    return std::nullopt;
  };

  if (riff) {
    const uint64_t size = le32(head + 4);
    // The RIFF size counts from byte 8, so the end is size + 8, e.g. size 36 gives an end of 44.
    end = size + 8;
    if (file_len < end)
      return corrupt(cat("Declared RIFF container size ", end, " exceeds physical file length ", file_len, " in '", path, "'"));
    // A size below 4 cannot even cover the WAVE form type.
    if (size < 4) return corrupt(cat("Invalid RIFF container size ", size, " in '", path, "'"));
  } else {
    if (file_len <= 39) return corrupt(cat("RF64/BW64 file '", path, "' is too short for ds64 chunk"));
    uint8_t h[8];
    if (!in.seek(12)) return corrupt(cat("Seek to ds64 header failed in '", path, "': ", system_error_text(errno)));
    if (!in.read(h, 8)) return corrupt(cat("Failed to read ds64 header in '", path, "': ", in.error()));
    if (std::memcmp(h, "ds64", 4) != 0) return corrupt(cat("RF64/BW64 file '", path, "' must have ds64 as the first chunk"));
    const uint32_t ds64_size = le32(h + 4);
    if (ds64_size < 28) return corrupt(cat("Corrupt ds64 chunk in '", path, "': size ", ds64_size, " < 28"));
    uint8_t p[28];
    if (!in.read(p, 28)) return corrupt(cat("Failed reading ds64 payload in '", path, "': ", in.error()));
    const uint64_t riff_size = le64(p);
    have_ds64 = true;
    ds64_data_size = le64(p + 8);
    ds64_sample_count = le64(p + 16);
    // Bounding riffSize keeps riff_size + 8 from overflowing.
    if (riff_size > kMaxOffset) return corrupt(cat("RF64/BW64 ds64.riffSize overflow in '", path, "'"));
    end = riff_size + 8;
    if (file_len < end)
      return corrupt(cat("Declared RF64/BW64 container size ", end, " (from ds64.riffSize) exceeds physical file length ",
                         file_len, " in '", path, "'"));
    if (end <= 11) return corrupt(cat("Invalid RF64/BW64 container size ", end, " in '", path, "'"));
    // The chunk walk resumes after the ds64 chunk and its pad byte: 12 + 8 + size, plus 1 if the
    // size is odd, e.g. 48 for a 28-byte ds64.
    offset = 20 + uint64_t(ds64_size) + (ds64_size & 1);
    if (offset > end) return corrupt(cat("ds64 chunk extends beyond container end ", end, " in '", path, "'"));
  }

  std::optional<MonoWavInfo> fmt;
  std::optional<std::pair<uint64_t, uint64_t>> data;  // body offset, size
  bool riff_ds64_seen = false;

  while (offset < end) {
    if (offset > kMaxOffset) return corrupt(cat("Offset overflow reading chunk header in '", path, "'"));
    // A chunk header must fit entirely before the container end.
    if (offset + 8 > end)
      return corrupt(cat("Truncated chunk header at offset ", offset, " in '", path, "': extends beyond container end ", end));
    uint8_t h[8];
    if (!in.seek(offset)) return corrupt(cat("Seek failed in '", path, "': ", system_error_text(errno)));
    if (!in.read(h, 8)) return corrupt(cat("Failed to read chunk header at offset ", offset, " in '", path, "': ", in.error()));
    const bool is_data = std::memcmp(h, "data", 4) == 0;
    uint64_t size = le32(h + 4);
    // A data size of 0xFFFFFFFF is replaced with the ds64 data size, but only once a ds64 has been
    // read; in RIFF that means only for data chunks after the ds64 chunk.
    if (is_data && size == 0xFFFFFFFFu && have_ds64) size = ds64_data_size;

    const uint64_t body = offset + 8;
    if (size > UINT64_MAX - body) return corrupt(cat("Offset overflow for chunk in '", path, "'"));
    const uint64_t body_end = body + size;
    if (body_end > end)
      return corrupt(cat("Truncated chunk '", chunk_id_text(h), "' at offset ", offset, " in '", path, "': declared size ",
                         size, " exceeds container end ", end));
    // Odd-sized chunks are followed by one pad byte, e.g. size 3 puts the next header at body + 4.
    const uint64_t pad = size & 1;
    if (body_end > UINT64_MAX - pad) return corrupt(cat("Offset overflow for chunk padding in '", path, "'"));
    const uint64_t padded_end = body_end + pad;
    if (padded_end > end)
      return corrupt(cat("Chunk '", chunk_id_text(h), "' padding at offset ", body_end, " exceeds container end ", end,
                         " in '", path, "'"));

    if (std::memcmp(h, "fmt ", 4) == 0) {
      if (fmt) return corrupt(cat("Duplicate fmt chunk in '", path, "'"));
      // Only the 16 basic fields are read; a longer fmt chunk is required only for the extensible
      // tag.
      if (size < 16) return corrupt(cat("Corrupt fmt chunk in '", path, "': size < 16"));
      uint8_t f[16];
      if (!in.seek(body)) return corrupt(cat("Seek to fmt chunk failed in '", path, "': ", system_error_text(errno)));
      if (!in.read(f, 16)) return corrupt(cat("Failed reading fmt chunk header in '", path, "': ", in.error()));
      // Tag at byte 0, channels at 2, sample rate at 4 and bits per sample at 14 of the fmt body.
      const uint16_t tag = le16(f), channels = le16(f + 2), bits = le16(f + 14);
      // Any channel count other than one is rejected, with the count as the detail.
      if (channels != 1)
        return fail(ErrorCode::NotMono,
                    cat("Expected mono (1 channel) for multi-mono input, but '", path, "' has ", channels, " channels"),
                    std::to_string(channels));
      MonoWavInfo info;
      info.sample_rate = le32(f + 4);
      info.channels = 1;
      info.bits = bits;
      // Valid bits default to the container size; only the extensible branch overrides them.
      info.valid_bits = bits;
      // Both rules check the container bit depth and set the sample format; on failure they return
      // an error rather than throwing.
      auto pcm_rule = [&]() -> std::optional<MultiMonoError> {
        if (bits != 16 && bits != 24 && bits != 32)
          return unsupported(cat("PCM ", bits, "-bit"), cat("Unsupported PCM bit depth ", bits, " in '", path, "'"));
        info.format = SampleFormat::PcmInteger;
        return std::nullopt;
      };
      auto float_rule = [&]() -> std::optional<MultiMonoError> {
        if (bits != 32)
          return unsupported(cat("IEEE Float ", bits, "-bit"), cat("Unsupported IEEE Float bit depth ", bits, " in '", path, "'"));
        info.format = SampleFormat::IeeeFloat;
        return std::nullopt;
      };
      if (tag == 1) {
        if (auto e = pcm_rule()) return *e;
      } else if (tag == 3) {
        if (auto e = float_rule()) return *e;
      } else if (tag == 0xFFFE) {
        // The extension is read from body + 16: cbSize at 0, valid bits at 2 and the subformat at
        // bytes 8 to 23.
        if (size < 40)
          return unsupported(cat("fmt chunk size ", size),
                             cat("Invalid WAVE_FORMAT_EXTENSIBLE fmt chunk size (", size, " < 40) in '", path, "'"));
        uint8_t x[24];
        if (!in.seek(body + 16))
          return corrupt(cat("Seek to extensible fmt extension failed in '", path, "': ", system_error_text(errno)));
        if (!in.read(x, 24)) return corrupt(cat("Failed reading extensible fmt extension in '", path, "': ", in.error()));
        const uint16_t cb_size = le16(x), valid = le16(x + 2);
        if (cb_size < 22)
          return unsupported(cat("cbSize ", cb_size),
                             cat("Invalid WAVE_FORMAT_EXTENSIBLE cbSize (", cb_size, " < 22) in '", path, "'"));
        if (std::memcmp(x + 8, kPcmGuid, 16) == 0) {
          if (auto e = pcm_rule()) return *e;
        } else if (std::memcmp(x + 8, kFloatGuid, 16) == 0) {
          if (auto e = float_rule()) return *e;
        } else {
          return unsupported("unknown extensible subformat",
                             cat("Unsupported WAVE_FORMAT_EXTENSIBLE subformat in '", path, "'"));
        }
        // Checked after the subformat rule has accepted the container bits; valid bits must lie
        // between 1 and that size, e.g. 20 in a 24-bit container.
        if (valid < 1 || valid > bits)
          return unsupported(cat("valid bits ", valid, " in ", bits, "-bit container"),
                             cat("Invalid valid bits per sample ", valid, " (container is ", bits, " bits) in '", path, "'"));
        info.valid_bits = valid;
      } else {
        return unsupported(cat("format tag 0x", hex4(tag)), cat("Unsupported WAV format tag 0x", hex4(tag), " in '", path, "'"));
      }
      // Whole bytes per sample: 16, 24 and 32 bits give 2, 3 and 4.
      info.bytes_per_sample = bits / 8;
      fmt = info;
    } else if (std::memcmp(h, "ds64", 4) == 0) {
      // In RF64 the ds64 chunk was already read during the header check, so any ds64 met in the
      // walk counts as a duplicate; in RIFF only the first is accepted.
      if (rf64 || riff_ds64_seen) return corrupt(cat("Duplicate ds64 chunk in '", path, "'"));
      riff_ds64_seen = true;
      if (size < 28) return corrupt(cat("Corrupt ds64 chunk in '", path, "': size ", size, " < 28"));
      if (auto e = read_ds64_payload(body)) return *e;
    } else if (is_data) {
      if (data) return corrupt(cat("Duplicate data chunk found in WAV file '", path, "'"));
      // Only the position and size are kept; sample data is never read.
      data = std::make_pair(body, size);
    }
    // Chunks are visited strictly in file order, each starting where the previous padded chunk
    // ended.
    offset = padded_end;
  }

  if (!fmt) return corrupt(cat("Missing fmt chunk in '", path, "'"));
  if (!data) return corrupt(cat("Missing data chunk in '", path, "'"));
  MonoWavInfo info = *fmt;
  info.data_offset = data->first;
  info.data_size = data->second;
  // The data size must be a whole number of samples, e.g. 10 bytes of 24-bit audio leaves a
  // remainder of 1.
  if (info.data_size % info.bytes_per_sample != 0)
    return corrupt(cat("Data chunk size ", info.data_size, " has remainder when divided by bytes per sample (",
                       info.bytes_per_sample, ") in '", path, "'"));
  // With one channel, samples and frames are the same, so frames = data size / bytes per sample.
  info.frames = info.data_size / info.bytes_per_sample;
  // A sampleCount of 0 is skipped; any other value must equal the derived frame count.
  if (have_ds64 && ds64_sample_count != 0 && ds64_sample_count != info.frames)
    return corrupt(cat("Conflicting ds64 sampleCount (", ds64_sample_count, ") vs data chunk frames (", info.frames,
                       ") in '", path, "'"));
  return info;
}

MultiMonoError wrong_file_count(size_t count) {
  // The detail is just the count given; the diagnostic states both accepted counts.
  return MultiMonoError{ErrorCode::WrongFileCount, std::nullopt, std::to_string(count),
                        cat("Expected exactly 6 mono files (5.1) or 8 mono files (7.1) for multi-mono, got ", count)};
}

Result<MultiMonoInspection> inspect_multi_mono(const std::vector<std::string>& paths) {
  // The file count alone picks the layout: 8 means 7.1, 6 means 5.1.
  if (paths.size() != 6 && paths.size() != 8) return wrong_file_count(paths.size());
  MultiMonoInspection out;
  out.layout = paths.size() == 8 ? Layout::Surround71 : Layout::Surround51;
  const bool seven_one = out.layout == Layout::Surround71;
  for (const std::string& path : paths) {
    auto info = inspect_wav_file(path);
    if (auto* e = error_of(info)) return *e;
    const auto& i = std::get<MonoWavInfo>(info);
    InspectedFile f{path, path_basename(path), std::nullopt, i.sample_rate, i.bits, i.frames};
    // A name without a channel token leaves the channel unset; any other parse error or inspection
    // error ends the whole inspection.
    auto parsed = parse_channel_from_path(path, seven_one);
    if (auto* e = error_of(parsed)) {
      if (e->code != ErrorCode::NoChannelToken) return *e;
    } else {
      f.channel = std::get<ParsedTrackChannel>(parsed).channel;
    }
    out.files.push_back(std::move(f));
  }
  // A channel claimed twice belongs to none of its claimants.
  int claims[8] = {};
  // Counts how many files claim each channel; a second pass then clears every channel with more
  // than one claim, so two files both named as the same channel both end up unassigned.
  for (const auto& f : out.files)
    if (f.channel) ++claims[static_cast<size_t>(*f.channel)];
  for (auto& f : out.files)
    if (f.channel && claims[static_cast<size_t>(*f.channel)] > 1) f.channel.reset();
  // True only when every file still has a channel after duplicates are cleared.
  out.fully_resolved = true;
  for (const auto& f : out.files) out.fully_resolved = out.fully_resolved && f.channel.has_value();
  return out;
}

nlohmann::ordered_json MultiMonoInspection::to_json() const {
  nlohmann::ordered_json files_json = nlohmann::ordered_json::array();
  for (const auto& f : files) {
    nlohmann::ordered_json j;
    j["path"] = lossy_utf8(f.path);
    j["displayName"] = lossy_utf8(f.display_name);
    // An unassigned channel is written as JSON null.
    j["channel"] = f.channel ? nlohmann::ordered_json(channel_json_name(*f.channel)) : nlohmann::ordered_json(nullptr);
    j["sampleRate"] = f.sample_rate;
    j["bitsPerSample"] = f.bits_per_sample;
    j["sampleFrames"] = f.sample_frames;
    files_json.push_back(std::move(j));
  }
  nlohmann::ordered_json j;
  j["layout"] = layout_json_name(layout);
  j["files"] = std::move(files_json);
  j["fullyResolved"] = fully_resolved;
  return j;
}

}  // namespace vemra::multi_mono
