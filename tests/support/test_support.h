// Fixture writers and signal generators shared by every test, benchmark and fuzz seed.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vemra::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A private folder removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// An extra chunk. `declared_size` overrides the size field (to lie about the body);
// `pad` adds the pad byte after an odd body.
struct Chunk {
  std::string id;  // four characters
  Bytes body;
  std::optional<uint64_t> declared_size;
  bool pad = true;
};
Chunk text_chunk(const std::string& id, const std::string& text);

enum class Container { Riff, Rf64, Bw64 };

struct WavSpec {
  Container container = Container::Riff;
  uint16_t channels = 2;
  uint32_t sample_rate = 48000;
  uint16_t bits = 16;        // container bits per sample: 8, 16, 24, 32
  bool is_float = false;     // with bits 32: IEEE float
  bool extensible = false;   // WAVE_FORMAT_EXTENSIBLE fmt chunk
  uint32_t channel_mask = 0;
  uint16_t valid_bits = 0;   // 0 = bits
  bool ds64 = true;          // RF64/BW64: write a ds64 chunk
  bool ds64_first = true;    // ds64 right after the header (else after fmt)
  bool riff_size_ff = false; // RF64/BW64: 0xFFFFFFFF in the RIFF and data size fields (default when ds64)
  std::vector<Chunk> before_fmt;
  std::vector<Chunk> before_data;
  std::vector<Chunk> after_data;
  std::optional<uint64_t> data_declared_size;  // lie about the data size
};

// Quantises interleaved samples in [-1, 1] (clamped) to the format described by WavSpec.
Bytes build_wav(const WavSpec& spec, const std::vector<float>& interleaved);
fs::path write_wav(const fs::path& path, const WavSpec& spec, const std::vector<float>& interleaved);
void write_file(const fs::path& path, const Bytes& bytes);
Bytes read_file(const fs::path& path);

// An ALAC M4A (stereo, 48 kHz, a -12 dBFS 440 Hz tone of `seconds`, index before the audio)
// made with the ffmpeg tool, then cut to `keep` (0..1) of its bytes: its index promises frames
// the file no longer holds, so reading fails part-way. `keep` 1 leaves it whole. Empty when
// ffmpeg cannot make it.
fs::path cut_short_m4a(const fs::path& path, double seconds, double keep);

// Float32 WAV reader for checking captured output: interleaved samples.
struct WavData {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t format_tag = 0;
  uint16_t bits = 0;
  std::vector<float> samples;  // decoded PCM or float, interleaved
};
std::optional<WavData> read_wav(const fs::path& path);

// DSF writer: `channel_bits` holds per-channel DSD bytes (LSB-first as DSF stores them);
// blocks of 4096 bytes per channel, the last block zero-filled.
struct DsfSpec {
  uint32_t channels = 2;
  uint32_t sample_rate = 2822400;  // DSD64
  uint32_t bits_per_sample = 1;
  uint32_t block_size = 4096;
  uint32_t format_version = 1;
  uint32_t format_id = 0;
  uint32_t channel_type = 2;
  std::optional<uint64_t> sample_count;  // default: bytes per channel × 8
};
Bytes build_dsf(const DsfSpec& spec, const std::vector<Bytes>& channel_bytes);

// Signals: interleaved float, `channels` identical copies unless noted.
std::vector<float> sine(size_t frames, uint16_t channels, double rate, double freq, double amplitude,
                        size_t fade_in_frames = 0);
std::vector<float> noise(size_t frames, uint16_t channels, double amplitude, uint64_t seed = 1);  // independent per channel
std::vector<float> impulse(size_t frames, uint16_t channels, size_t at, float value = 1.0f);
std::vector<float> silence(size_t frames, uint16_t channels);
// A ramp that makes every sample unique: channel c, frame f -> (f % 1000) / 1000 * sign + c / 1000.
std::vector<float> ramp(size_t frames, uint16_t channels);

// Waits for a state another thread reaches; the limit only guards against a hang.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Little-endian helpers for hand-built fixtures.
void put_u16(Bytes& b, uint16_t v);
void put_u32(Bytes& b, uint32_t v);
void put_u64(Bytes& b, uint64_t v);
void put_id(Bytes& b, const std::string& id);

}  // namespace vemra::test
