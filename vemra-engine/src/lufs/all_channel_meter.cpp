#include "vemra-engine/src/lufs/all_channel_meter.h"

#include <algorithm>
#include <cmath>

namespace vemra::lufs {
namespace {

constexpr double kSideWeight = 1.41;
constexpr double kAbsoluteGate = -70.0;

double lufs_of(double energy) { return 10.0 * std::log10(energy) - 0.691; }
double energy_of(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); }

std::optional<double> finite_lufs(double energy) {
  if (!(energy > 0)) return std::nullopt;
  const double v = lufs_of(energy);
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

}  // namespace

std::array<double, 12> all_channel_weights(uint32_t channels, bool surround_rear_first) {
  std::array<double, 12> w{};
  for (uint32_t c = 0; c < channels && c < 12; ++c) w[c] = 1.0;
  if (channels > 3) w[3] = 0.0;  // LFE
  const uint32_t side = surround_rear_first ? 6 : 4;
  for (uint32_t c = side; c < side + 2 && c < channels; ++c) w[c] = kSideWeight;
  return w;
}

AllChannelMeter::AllChannelMeter(uint32_t channels, uint32_t rate, const std::array<double, 12>& weights)
    : channels_(std::min(channels, kMaxChannels)), block_frames_(std::max<size_t>(1, (size_t(rate) + 5) / 10)) {
  for (uint32_t c = 0; c < channels_; ++c) weight_[c] = weights[c];
  const double fs = rate > 0 ? double(rate) : 48000.0;
  // Pre-filter (high shelf) and RLB weighting, the BS.1770 curves at any rate.
  {
    const double f0 = 1681.974450955533, g = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan(M_PI * f0 / fs);
    const double vh = std::pow(10.0, g / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    shelf_ = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
              2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  }
  {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(M_PI * f0 / fs);
    const double a0 = 1.0 + k / q + k * k;
    highpass_ = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  }
  gating_blocks_.reserve(4096);
  short_term_blocks_.reserve(512);
}

void AllChannelMeter::add(const float* samples, size_t frames) {
  const uint32_t ch = channels_;
  const auto [b0, b1, b2, a1, a2] = shelf_;
  const auto [c0, c1, c2, d1, d2] = highpass_;
  size_t done = 0;
  while (done < frames) {
    const size_t n = std::min(frames - done, block_frames_ - frames_in_block_);
    const float* in = samples + done * ch;
    // Channels are the inner loop: every channel's filter step is the same arithmetic, so the
    // compiler runs them side by side; the frames recur and must stay in order.
    double* __restrict s1a = s1a_.data();
    double* __restrict s1b = s1b_.data();
    double* __restrict s2a = s2a_.data();
    double* __restrict s2b = s2b_.data();
    double* __restrict sum = sum_.data();
    double x[kMaxChannels] = {};
    for (size_t f = 0; f < n; ++f) {
      const float* frame = in + f * ch;
      for (uint32_t c = 0; c < ch; ++c) x[c] = frame[c];
      for (uint32_t c = 0; c < kMaxChannels; ++c) {
        const double y1 = b0 * x[c] + s1a[c];
        s1a[c] = b1 * x[c] - a1 * y1 + s1b[c];
        s1b[c] = b2 * x[c] - a2 * y1;
        const double y2 = c0 * y1 + s2a[c];
        s2a[c] = c1 * y1 - d1 * y2 + s2b[c];
        s2b[c] = c2 * y1 - d2 * y2;
        sum[c] += y2 * y2;
      }
    }
    done += n;
    frames_in_block_ += n;
    if (frames_in_block_ == block_frames_) close_block();
  }
}

void AllChannelMeter::close_block() {
  double e = 0;
  for (uint32_t c = 0; c < kMaxChannels; ++c) {
    e += weight_[c] * sum_[c];
    sum_[c] = 0;
    // A decaying filter would otherwise reach subnormal values in silence, which are slow.
    for (auto* s : {&s1a_[c], &s1b_[c], &s2a_[c], &s2b_[c]})
      if (std::fabs(*s) < 1e-30) *s = 0;
  }
  e /= double(block_frames_);
  frames_in_block_ = 0;
  recent_[blocks_ % recent_.size()] = e;
  ++blocks_;

  auto mean_of_last = [&](uint64_t count) {
    double s = 0;
    for (uint64_t k = 0; k < count && k < blocks_; ++k) s += recent_[(blocks_ - 1 - k) % recent_.size()];
    return s / double(count);
  };
  const double momentary = mean_of_last(4);
  const double short_term = mean_of_last(30);
  if (blocks_ >= 4) gating_blocks_.push_back(momentary);
  // Short-term blocks for the range: the first once 3 s are in, then every second.
  if (blocks_ >= 30 && (blocks_ - 30) % 10 == 0) short_term_blocks_.push_back(short_term);
  if (auto m = finite_lufs(momentary); m && (!momentary_max_ || *m > *momentary_max_)) momentary_max_ = m;
  if (auto s = finite_lufs(short_term); s && (!short_term_max_ || *s > *short_term_max_)) short_term_max_ = s;
}

std::optional<double> AllChannelMeter::integrated() const {
  const double absolute = energy_of(kAbsoluteGate);
  double sum = 0;
  size_t n = 0;
  for (double e : gating_blocks_)
    if (e >= absolute) sum += e, ++n;
  if (n == 0) return std::nullopt;
  const double relative = sum / double(n) * 0.1;  // 10 LU below the ungated mean
  const double gate = std::max(relative, absolute);
  sum = 0;
  n = 0;
  for (double e : gating_blocks_)
    if (e >= gate) sum += e, ++n;
  return n == 0 ? std::nullopt : finite_lufs(sum / double(n));
}

std::optional<double> AllChannelMeter::loudness_range() const {
  const double absolute = energy_of(kAbsoluteGate);
  std::vector<double> kept;
  kept.reserve(short_term_blocks_.size());
  double sum = 0;
  for (double e : short_term_blocks_)
    if (e >= absolute) kept.push_back(e), sum += e;
  // No block above the gates is a range of 0 LU, as meter A's libebur128 answers.
  if (kept.empty()) return 0.0;
  const double gate = sum / double(kept.size()) * std::pow(10.0, -20.0 / 10.0);
  std::erase_if(kept, [&](double e) { return e < gate; });
  if (kept.empty()) return 0.0;
  std::sort(kept.begin(), kept.end());
  const double last = double(kept.size() - 1);
  const double low = kept[size_t(last * 0.10 + 0.5)];
  const double high = kept[size_t(last * 0.95 + 0.5)];
  if (!(low > 0)) return std::nullopt;
  return lufs_of(high) - lufs_of(low);
}

}  // namespace vemra::lufs
