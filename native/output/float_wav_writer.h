// Writes float32 WAV files of any length: the header reserves room for a ds64 chunk and
// becomes RF64 on close when the sizes no longer fit 32 bits.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vemra::output {

// The header of a float32 WAV holding `frames` frames (RIFF with a JUNK chunk reserving the
// ds64 space, or RF64 with ds64 when a size exceeds 32 bits).
std::vector<uint8_t> float_wav_header(uint32_t channels, uint32_t sample_rate, uint64_t frames);

class FloatWavWriter {
 public:
  FloatWavWriter() = default;
  ~FloatWavWriter() { close(); }
  FloatWavWriter(const FloatWavWriter&) = delete;
  FloatWavWriter& operator=(const FloatWavWriter&) = delete;

  // Creates (truncates) `path` and writes a provisional header. False with a reason in *error.
  bool open(const std::string& path, uint32_t channels, uint32_t sample_rate, std::string* error);
  // Interleaves `frames` frames of `channels` planar buffers; allocation-free after open().
  // After the first failure nothing more is written and every call answers false.
  bool write_planar(const float* const* channels, size_t frames);
  // Rewrites the header for what was written so far; writing continues at the end.
  bool sync_header();
  // Patches the sizes, flushes and closes. Safe to call twice; false when anything since
  // open() failed.
  bool close();
  bool is_open() const { return file_ != nullptr; }
  bool failed() const { return failed_; }
  // The errno of the first failure (EIO when the library gave none), 0 without one.
  int error_number() const { return error_number_; }
  uint64_t frames_written() const { return frames_; }

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  uint32_t channels_ = 0;
  uint32_t sample_rate_ = 0;
  uint64_t frames_ = 0;
  bool failed_ = false;
  int error_number_ = 0;
  std::vector<float> interleaved_;

  bool fail();
};

}  // namespace vemra::output
