#include "native/compare/source_probe.h"

#include <cmath>

#include "native/decode/asset_reader.h"

namespace vemra::compare {

std::optional<ProbedFormat> engine2_probe_path_format(const std::string& path) {
  auto reader = decode::AssetReader::open(path);
  if (!reader || reader->track().formats.empty()) return std::nullopt;
  const auto& track = reader->track();
  const auto& fmt = track.formats.front();
  ProbedFormat out;
  out.sample_rate = fmt.sample_rate;
  out.channels = fmt.channels;
  if (out.channels == 0 && fmt.layout) out.channels = uint32_t(fmt.layout->descriptions.size());
  out.duration = std::isfinite(track.duration) && track.duration >= 0 ? track.duration : 0;
  out.is_lpcm = fmt.is_lpcm;
  if (!(out.sample_rate > 0) || out.channels == 0) return std::nullopt;
  return out;
}

std::vector<float> engine2_read_mono_head(const std::string& path, double rate) {
  std::vector<float> head;
  auto reader = decode::AssetReader::open(path);
  if (!reader) return head;
  decode::ReadRequest request;
  request.sample_rate = rate > 0 ? rate : 48000;
  request.channels = 2;
  if (!reader->start(request)) return head;
  head.reserve(kMonoHeadFrames);
  while (head.size() < kMonoHeadFrames) {
    const decode::ReadBlock block = reader->next();
    if (block.result != decode::ReadResult::kFrames || block.channels == 0) break;
    const float* data = block.data;
    const size_t frames = block.frames;
    const uint32_t channels = block.channels;
    const size_t take = std::min(frames, kMonoHeadFrames - head.size());
    for (size_t f = 0; f < take; ++f) {
      const float* frame = data + f * channels;
      const float right = channels > 1 ? frame[1] : frame[0];
      head.push_back((frame[0] + right) * 0.5f);
    }
  }
  reader->cancel();
  return head;
}

}  // namespace vemra::compare
