#include "native/output/float_wav_writer.h"

#include <cerrno>
#include <cstring>

namespace vemra::output {
namespace {

constexpr size_t kChunkFrames = 4096;  // interleaving scratch, frames per write
constexpr uint32_t kJunkSize = 28;     // a ds64 body: riff size, data size, sample count, table length
constexpr uint32_t kFmtSize = 40;      // WAVE_FORMAT_EXTENSIBLE
constexpr uint32_t kHeaderSize = 12 + 8 + kJunkSize + 8 + kFmtSize + 8;

void put16(uint8_t*& p, uint16_t v) {
  *p++ = uint8_t(v);
  *p++ = uint8_t(v >> 8);
}
void put32(uint8_t*& p, uint32_t v) {
  for (int i = 0; i < 4; ++i) *p++ = uint8_t(v >> (8 * i));
}
void put64(uint8_t*& p, uint64_t v) {
  for (int i = 0; i < 8; ++i) *p++ = uint8_t(v >> (8 * i));
}
void put_id(uint8_t*& p, const char* id) {
  std::memcpy(p, id, 4);
  p += 4;
}

// The whole header for `data_bytes` of audio (RF64 when a size exceeds 32 bits).
void build_header(uint8_t* h, uint32_t channels, uint32_t rate, uint64_t data_bytes, uint64_t frames) {
  const uint64_t riff_size = kHeaderSize - 8 + data_bytes;
  const bool rf64 = riff_size > 0xFFFFFFFFull;
  uint8_t* p = h;
  put_id(p, rf64 ? "RF64" : "RIFF");
  put32(p, rf64 ? 0xFFFFFFFFu : uint32_t(riff_size));
  put_id(p, "WAVE");
  put_id(p, rf64 ? "ds64" : "JUNK");
  put32(p, kJunkSize);
  put64(p, rf64 ? riff_size : 0);
  put64(p, rf64 ? data_bytes : 0);
  put64(p, rf64 ? frames : 0);
  put32(p, 0);
  put_id(p, "fmt ");
  put32(p, kFmtSize);
  put16(p, 0xFFFE);
  put16(p, uint16_t(channels));
  put32(p, rate);
  put32(p, rate * channels * 4);
  put16(p, uint16_t(channels * 4));
  put16(p, 32);
  put16(p, 22);
  put16(p, 32);
  put32(p, 0);  // no speaker mask: the channel order is the engine's, not the mask's
  static const uint8_t kFloatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::memcpy(p, kFloatGuid, 16);
  p += 16;
  put_id(p, "data");
  put32(p, rf64 ? 0xFFFFFFFFu : uint32_t(data_bytes));
}

}  // namespace

std::vector<uint8_t> float_wav_header(uint32_t channels, uint32_t sample_rate, uint64_t frames) {
  std::vector<uint8_t> header(kHeaderSize);
  build_header(header.data(), channels, sample_rate, frames * channels * 4, frames);
  return header;
}

bool FloatWavWriter::open(const std::string& path, uint32_t channels, uint32_t sample_rate,
                          std::string* error) {
  close();
  if (channels == 0 || channels > 0xFFFF / 4 || sample_rate == 0) {
    if (error) *error = "unsupported capture format";
    return false;
  }
  file_.reset(std::fopen(path.c_str(), "wb"));
  if (!file_) {
    if (error) *error = "cannot create '" + path + "': " + std::strerror(errno);
    return false;
  }
  channels_ = channels;
  sample_rate_ = sample_rate;
  frames_ = 0;
  failed_ = false;
  error_number_ = 0;
  interleaved_.assign(kChunkFrames * channels, 0.0f);
  uint8_t header[kHeaderSize];
  build_header(header, channels, sample_rate, 0, 0);
  errno = 0;
  if (std::fwrite(header, 1, sizeof header, file_.get()) != sizeof header) {
    if (error) *error = "cannot write '" + path + "': " + std::strerror(errno ? errno : EIO);
    file_.reset();
    return false;
  }
  return true;
}

bool FloatWavWriter::fail() {
  if (!failed_) error_number_ = errno ? errno : EIO;
  failed_ = true;
  return false;
}

bool FloatWavWriter::write_planar(const float* const* channels, size_t frames) {
  if (!file_ || failed_) return false;
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min(kChunkFrames, frames - done);
    float* out = interleaved_.data();
    for (size_t f = 0; f < n; ++f)
      for (uint32_t c = 0; c < channels_; ++c) *out++ = channels[c][done + f];
    errno = 0;
    if (std::fwrite(interleaved_.data(), sizeof(float) * channels_, n, file_.get()) != n) return fail();
    done += n;
    frames_ += n;
  }
  return true;
}

bool FloatWavWriter::sync_header() {
  if (!file_ || failed_) return false;
  uint8_t header[kHeaderSize];
  build_header(header, channels_, sample_rate_, frames_ * channels_ * 4, frames_);
  std::FILE* f = file_.get();
  errno = 0;
  const bool ok = std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, f) == sizeof header &&
                  std::fseek(f, 0, SEEK_END) == 0 && std::fflush(f) == 0;
  return ok || fail();
}

bool FloatWavWriter::close() {
  if (!file_) return !failed_;
  if (!failed_) {
    uint8_t header[kHeaderSize];
    build_header(header, channels_, sample_rate_, frames_ * channels_ * 4, frames_);
    errno = 0;
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, file_.get()) != sizeof header ||
        std::fflush(file_.get()) != 0)
      fail();
  }
  errno = 0;
  if (std::fclose(file_.release()) != 0 && !failed_) fail();
  return !failed_;
}

}  // namespace vemra::output
