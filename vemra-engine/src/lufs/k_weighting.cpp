#include "vemra-engine/src/lufs/k_weighting.h"
#include "vemra-engine/src/lufs/simd_clones.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vemra::lufs {
namespace {

constexpr double kSideWeight = 1.41;
// The fold's height terms: -3 dB, as the fold table gives it.
constexpr double kFoldHeight = double(0.70794576f);

}  // namespace

ChannelWeights bed_weights(uint32_t channels, bool rear_first) {
  ChannelWeights w{};
  for (uint32_t c = 0; c < 3 && c < channels; ++c) w[c] = 1.0;
  const uint32_t side = rear_first ? 6 : 4;
  for (uint32_t c = side; c < side + 2 && c < channels; ++c) w[c] = kSideWeight;
  return w;
}

ChannelWeights all_channel_weights(uint32_t channels, bool rear_first) {
  ChannelWeights w{};
  for (uint32_t c = 0; c < channels && c < kKChannels; ++c) w[c] = 1.0;
  if (channels > 3) w[3] = 0.0;  // LFE
  const uint32_t side = rear_first ? 6 : 4;
  for (uint32_t c = side; c < side + 2 && c < channels; ++c) w[c] = kSideWeight;
  return w;
}

double block_energy(const BlockSums& s, const ChannelWeights& w, size_t block_frames) {
  double e = 0;
  for (uint32_t c = 0; c < kKChannels; ++c)
    if (w[c] != 0) e += s.channel[c] * w[c];
  return e / double(block_frames);
}

double fold_block_energy(const BlockSums& s, size_t block_frames) {
  return (s.channel[0] + s.channel[1] + s.channel[2] + s.fold_left * kSideWeight + s.fold_right * kSideWeight) /
         double(block_frames);
}

KWeighting::KWeighting(uint32_t channels, uint32_t rate)
    : channels_(std::clamp<uint32_t>(channels, 1, kKChannels)),
      block_frames_(std::max<size_t>(1, (size_t(rate) + 5) / 10)) {
  const double fs = rate > 0 ? double(rate) : 48000.0;
  double pb[3], pa[3], rb[3], ra[3];
  {
    const double f0 = 1681.974450955533, g = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan(M_PI * f0 / fs);
    const double vh = std::pow(10.0, g / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    pb[0] = (vh + vb * k / q + k * k) / a0;
    pb[1] = 2.0 * (k * k - vh) / a0;
    pb[2] = (vh - vb * k / q + k * k) / a0;
    pa[0] = 1.0;
    pa[1] = 2.0 * (k * k - 1.0) / a0;
    pa[2] = (1.0 - k / q + k * k) / a0;
  }
  {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(M_PI * f0 / fs);
    ra[0] = 1.0;
    ra[1] = 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k);
    ra[2] = (1.0 - k / q + k * k) / (1.0 + k / q + k * k);
    rb[0] = 1.0;
    rb[1] = -2.0;
    rb[2] = 1.0;
  }
  b_ = {pb[0] * rb[0], pb[0] * rb[1] + pb[1] * rb[0], pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0],
        pb[1] * rb[2] + pb[2] * rb[1], pb[2] * rb[2]};
  a_ = {pa[0] * ra[0], pa[0] * ra[1] + pa[1] * ra[0], pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0],
        pa[1] * ra[2] + pa[2] * ra[1], pa[2] * ra[2]};
}

// Channels are the inner loop: each channel's step is the same arithmetic, so they run side by
// side in vector registers; frames recur and stay in order. Absent channels filter zeros.
VEMRA_SIMD_CLONES
static void filter_frames(const float* in, size_t frames, uint32_t ch, const double* a, const double* b,
                          double* __restrict v1, double* __restrict v2, double* __restrict v3,
                          double* __restrict v4, double* __restrict sum, double& fold_left, double& fold_right) {
  alignas(64) double x[kKChannels] = {};
  alignas(64) double y[kKChannels];
  const double a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];
  const double b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4];
  double fl = fold_left, fr = fold_right;
  for (size_t f = 0; f < frames; ++f) {
    const float* frame = in + f * ch;
    for (uint32_t c = 0; c < ch; ++c) x[c] = frame[c];
    for (uint32_t c = 0; c < kKChannels; ++c) {
      const double v0 = x[c] - a1 * v1[c] - a2 * v2[c] - a3 * v3[c] - a4 * v4[c];
      const double out = b0 * v0 + b1 * v1[c] + b2 * v2[c] + b3 * v3[c] + b4 * v4[c];
      v4[c] = v3[c];
      v3[c] = v2[c];
      v2[c] = v1[c];
      v1[c] = v0;
      y[c] = out;
      sum[c] += out * out;
    }
    const double l = y[4] + y[6] + kFoldHeight * y[8] + kFoldHeight * y[10];
    const double r = y[5] + y[7] + kFoldHeight * y[9] + kFoldHeight * y[11];
    fl += l * l;
    fr += r * r;
  }
  fold_left = fl;
  fold_right = fr;
}

void KWeighting::filter(const float* samples, size_t frames) {
  filter_frames(samples, frames, channels_, a_.data(), b_.data(), v_[0].data(), v_[1].data(), v_[2].data(),
                v_[3].data(), open_.channel.data(), open_.fold_left, open_.fold_right);
  open_.frames += frames;
}

void KWeighting::close_block() {
  open_ = BlockSums{};
  // A decaying filter would otherwise reach subnormal values in silence, which are slow.
  for (auto& row : v_)
    for (double& s : row)
      if (std::fabs(s) < DBL_MIN) s = 0.0;
}

}  // namespace vemra::lufs
