#include "native/probe/probe_api.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "native/decode/asset_reader.h"

namespace {

constexpr const char* kNoAudio = R"({"formatID":"????","channels":0})";

char* copy_text(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// Four printable ASCII characters; anything else reads as '?'.
std::string printable_code(const std::string& id) {
  std::string code(4, '?');
  for (size_t i = 0; i < 4 && i < id.size(); ++i) {
    const unsigned char c = id[i];
    code[i] = c >= 0x20 && c <= 0x7E ? char(c) : '?';
  }
  return code;
}

std::string probe_document(const char* path) {
  if (!path) return kNoAudio;
  auto reader = vemra::decode::AssetReader::open(path);
  if (!reader) return kNoAudio;
  const auto& track = reader->track();
  nlohmann::ordered_json doc;
  if (track.formats.empty()) {
    doc = {{"formatID", "????"}, {"channels", 0}, {"sampleRate", 0}, {"bitsPerChannel", 0}, {"isFloat", false}};
  } else {
    const auto& f = track.formats.front();
    uint32_t channels = f.channels;
    if (channels == 0 && f.layout) channels = uint32_t(f.layout->descriptions.size());
    doc["formatID"] = printable_code(f.format_id);
    doc["channels"] = channels;
    doc["sampleRate"] = f.sample_rate;
    doc["bitsPerChannel"] = f.bits;
    doc["isFloat"] = f.is_float;
  }
  try {
    return doc.dump();
  } catch (const nlohmann::json::exception&) {
    return kNoAudio;
  }
}

// Peak and per-channel energy of the bin being filled.
class BinAccumulator {
 public:
  static constexpr size_t kMaxChannels = 64;

  void add(const float* data, size_t frames, uint32_t channels) {
    size_t f = 0;
    if (channels <= kMaxChannels) {
      // Whole groups of four frames hold a multiple of four samples: vector lanes stay
      // aligned with channels across groups.
      while (frames - f >= 4) {
        const size_t chunk = std::min<size_t>(frames - f, kChunkFrames) & ~size_t(3);
        add_groups(data + f * channels, chunk, channels);
        f += chunk;
      }
    }
    add_scalar(data + f * channels, frames - f, channels);
    frames_ += frames;
  }

  void flush(float* peak_out, float* rms_out) {
    *peak_out = std::min(peak_, 1.0f);
    double loudest = 0;
    for (uint32_t c = 0; c < used_; ++c) loudest = std::max(loudest, sums_[c]);
    *rms_out = frames_ ? float(std::min(std::sqrt(loudest / double(frames_)), 1.0)) : 0.0f;
    sums_.fill(0);
    peak_ = 0;
    frames_ = 0;
  }

 private:
  typedef float v4 __attribute__((vector_size(16)));
  typedef uint32_t u4 __attribute__((vector_size(16)));
  static v4 vmax(v4 a, v4 b) {
#if defined(__SSE__)
    return __builtin_ia32_maxps(a, b);
#else
    return a > b ? a : b;
#endif
  }

  // Float partial sums are folded into the double totals at least this often.
  static constexpr size_t kChunkFrames = 1024;

  // Common layouts get a loop the compiler unrolls, with every accumulator in a register.
  void add_groups(const float* data, size_t frames, uint32_t n) {
    switch (n) {
      case 1: return add_groups_of<1>(data, frames, n);
      case 2: return add_groups_of<2>(data, frames, n);
      case 4: return add_groups_of<4>(data, frames, n);
      case 6: return add_groups_of<6>(data, frames, n);
      case 8: return add_groups_of<8>(data, frames, n);
      case 10: return add_groups_of<10>(data, frames, n);
      case 12: return add_groups_of<12>(data, frames, n);
      default: return add_groups_of<0>(data, frames, n);
    }
  }

  template <uint32_t kFixed>
  void add_groups_of(const float* data, size_t frames, uint32_t runtime_n) {
    const uint32_t n = kFixed ? kFixed : runtime_n;
    // One sum and one peak per vector position: no long dependency chains.
    v4 acc[kMaxChannels], peaks[kMaxChannels];
    for (uint32_t k = 0; k < n; ++k) acc[k] = peaks[k] = v4{0, 0, 0, 0};
    const u4 abs_mask = {0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu};
    const size_t vectors = frames * n / 4;
    for (size_t i = 0; i < vectors; i += n) {
      for (uint32_t k = 0; k < n; ++k) {
        v4 x;
        std::memcpy(&x, data + 4 * (i + k), sizeof x);
        acc[k] += x * x;
        peaks[k] = vmax(peaks[k], (v4)((u4)x & abs_mask));
      }
    }
    // Lane j of vector k holds sample 4k + j of each group of four frames.
    for (uint32_t k = 0; k < n; ++k) {
      for (uint32_t j = 0; j < 4; ++j) {
        sums_[(4 * k + j) % n] += double(acc[k][j]);
        peak_ = std::max(peak_, peaks[k][j]);
      }
    }
    used_ = std::max(used_, n);
  }

  void add_scalar(const float* data, size_t frames, uint32_t channels) {
    const uint32_t summed = std::min<uint32_t>(channels, kMaxChannels);
    float peak = peak_;
    for (size_t f = 0; f < frames; ++f) {
      const float* frame = data + f * channels;
      for (uint32_t c = 0; c < channels; ++c) {
        const float x = frame[c];
        peak = std::max(peak, std::fabs(x));
        if (c < summed) sums_[c] += double(x) * x;
      }
    }
    peak_ = peak;
    used_ = std::max(used_, summed);
  }

  std::array<double, kMaxChannels> sums_{};
  float peak_ = 0;
  uint64_t frames_ = 0;
  uint32_t used_ = 0;
};

int32_t generate_waveform(const char* path, float* peaks, float* rms, uint32_t bins) {
  if (!path || !peaks || !rms || bins == 0) return 1;
  std::fill(peaks, peaks + bins, 0.0f);
  std::fill(rms, rms + bins, 0.0f);
  auto reader = vemra::decode::AssetReader::open(path);
  if (!reader) return 1;
  const auto& track = reader->track();
  if (!(track.duration > 0)) return 1;
  double rate = track.formats.empty() ? 0 : track.formats.front().sample_rate;
  if (!(rate > 0)) rate = 48000;
  vemra::decode::ReadRequest request;
  request.sample_rate = rate;
  if (!reader->start(request)) return 1;

  const double frames_per_bin = std::max(1.0, track.duration * rate / double(bins));
  double boundary = frames_per_bin;
  uint64_t frame_total = 0;
  uint32_t bin = 0;
  BinAccumulator acc;
  while (bin < bins) {
    // A file that cannot be read to its end shows what could be read.
    const vemra::decode::ReadBlock block = reader->next();
    if (block.result != vemra::decode::ReadResult::kFrames) break;
    const float* data = block.data;
    const size_t frames = block.frames;
    const uint32_t channels = block.channels;
    const uint32_t n = std::max<uint32_t>(channels, 1);
    size_t done = 0;
    while (done < frames && bin < bins) {
      // Frames until this bin's boundary is reached (at least one).
      const double to_boundary = std::ceil(boundary - double(frame_total));
      const size_t take = std::min(frames - done, size_t(std::max(1.0, to_boundary)));
      acc.add(data + done * n, take, n);
      done += take;
      frame_total += take;
      if (double(frame_total) >= boundary) {
        acc.flush(&peaks[bin], &rms[bin]);
        ++bin;
        boundary += frames_per_bin;
      }
    }
  }
  if (bin < bins) acc.flush(&peaks[bin], &rms[bin]);
  reader->cancel();
  return 0;
}

}  // namespace

extern "C" char* atmos_probe_file_info(const char* path) {
  try {
    return copy_text(probe_document(path));
  } catch (...) {
    return copy_text(kNoAudio);
  }
}

extern "C" int32_t atmos_generate_waveform(const char* path, float* peaks, float* rms, uint32_t num_bins) {
  try {
    return generate_waveform(path, peaks, rms, num_bins);
  } catch (...) {
    return 1;
  }
}
