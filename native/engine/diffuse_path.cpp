#include "native/engine/diffuse_path.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "native/bs2127/decorrelation.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define DIFFUSE_SIMD_CLONES
#else
#define DIFFUSE_SIMD_CLONES __attribute__((target_clones("avx2,fma", "default")))
#endif

namespace vemra::engine {

namespace {

constexpr uint32_t kBlock = 32;  // outputs summed together in registers

bool any_nonzero(const float* g, size_t n) {
  return std::any_of(g, g + n, [](float v) { return v != 0.0f; });
}

typedef float Lane8 __attribute__((vector_size(32)));

// out[k] = Σ_j taps[j] · x[k + j] for k < frames (rounded up to whole blocks): four lanes of
// eight outputs stay in registers over all the taps.
DIFFUSE_SIMD_CLONES
void correlate(const float* __restrict taps, const float* __restrict x, uint32_t frames, float* __restrict out) {
  for (uint32_t k = 0; k < frames; k += kBlock) {
    Lane8 a0 = {}, a1 = {}, a2 = {}, a3 = {};
    const float* w = x + k;
    for (uint32_t j = 0; j < kDiffuseTaps; ++j) {
      const float h = taps[j];
      Lane8 v0, v1, v2, v3;
      std::memcpy(&v0, w + j, sizeof v0);
      std::memcpy(&v1, w + j + 8, sizeof v1);
      std::memcpy(&v2, w + j + 16, sizeof v2);
      std::memcpy(&v3, w + j + 24, sizeof v3);
      a0 += h * v0;
      a1 += h * v1;
      a2 += h * v2;
      a3 += h * v3;
    }
    std::memcpy(out + k, &a0, sizeof a0);
    std::memcpy(out + k + 8, &a1, sizeof a1);
    std::memcpy(out + k + 16, &a2, sizeof a2);
    std::memcpy(out + k + 24, &a3, sizeof a3);
  }
}

}  // namespace

std::variant<std::unique_ptr<DiffusePath>, const char*> DiffusePath::create(std::vector<float> static_gains,
                                                                           std::vector<float> matrices,
                                                                           const Schedule* schedule,
                                                                           uint32_t channels, uint32_t max_frames) {
  const size_t per = size_t(channels) * kBedChannels;
  if (channels == 0 || max_frames == 0) return "no channels";
  if (!static_gains.empty() && static_gains.size() != per) return "static gains do not fit the channels";
  if (!matrices.empty() && (!schedule || schedule->channels != channels || matrices.size() != per * schedule->keyframes))
    return "diffuse matrices do not fit the schedule";
  std::unique_ptr<DiffusePath> d(new DiffusePath());
  d->channels_ = channels;
  d->max_frames_ = max_frames;
  d->static_feeds_ = any_nonzero(static_gains.data(), static_gains.size());
  if (!matrices.empty()) {
    const uint32_t k = schedule->keyframes;
    std::vector<bool> nonzero(k);
    for (uint32_t i = 0; i < k; ++i) nonzero[i] = any_nonzero(matrices.data() + size_t(i) * per, per);
    // Span s runs up to keyframe s: it feeds when a keyframe at either end has a diffuse gain.
    d->feeding_spans_.assign(size_t(k) + 2, 0);
    for (uint32_t s = 0; s <= k; ++s) {
      const bool feeds = nonzero[s == 0 ? 0 : s - 1] || nonzero[std::min(s, k - 1)];
      d->feeding_spans_[s + 1] = d->feeding_spans_[s] + (feeds ? 1 : 0);
    }
  }
  d->static_gains_ = std::move(static_gains);
  d->matrices_ = std::move(matrices);

  // Designed once: the bed is always the 4+7+0 layout, in the same order.
  static const std::vector<std::vector<double>> filters =
      bs2127::decorrelation_filters(*bs2127::bs2051_layout("4+7+0"));
  d->taps_.resize(size_t(kBedChannels) * kDiffuseTaps);
  for (uint32_t c = 0; c < kBedChannels; ++c)
    for (uint32_t j = 0; j < kDiffuseTaps; ++j) d->taps_[size_t(c) * kDiffuseTaps + j] = float(filters[c][kDiffuseTaps - 1 - j]);

  const size_t rounded = (size_t(max_frames) + kBlock - 1) / kBlock * kBlock;
  d->stride_ = kDiffuseHistory + rounded + kDiffuseLead + kBlock;
  d->ahead_.assign(size_t(kDiffuseLead) * channels, 0.0f);
  d->mixed_.assign((size_t(max_frames) + kDiffuseLead) * kBedChannels, 0.0f);
  d->window_.assign(d->stride_ * kBedChannels, 0.0f);
  d->acc_.assign(rounded, 0.0f);
  return d;
}

bool DiffusePath::feeds(const ScheduleView* s, int64_t at, uint32_t frames, double rate) const {
  if (!s) return static_feeds_;
  if (matrices_.empty() || frames == 0) return false;
  const uint32_t first = next_keyframe(*s, double(at) / rate);
  const uint32_t last = next_keyframe(*s, double(at + int64_t(frames) - 1) / rate);
  return feeding_spans_[last + 1] > feeding_spans_[first];
}

bool DiffusePath::needed(const ScheduleView* s, uint64_t pos, int64_t at, uint32_t frames, double rate) const {
  return (history_live_ && pos == next_pos_) || feeds(s, at, frames + kDiffuseLead, rate);
}

void DiffusePath::render(const ScheduleView* s, const float* in, uint32_t frames, uint32_t ahead, uint64_t pos,
                         int64_t at, double rate, float* out) {
  frames = std::min(frames, max_frames_);
  ahead = std::min(ahead, kDiffuseLead);
  if (pos != next_pos_) {
    // A seek (or the first slice): nothing before this frame is known.
    for (uint32_t c = 0; c < kBedChannels; ++c) std::fill_n(window_.data() + c * stride_, kDiffuseHistory, 0.0f);
    history_live_ = false;
  }
  next_pos_ = pos + frames;
  const uint32_t fresh = frames + kDiffuseLead;
  const bool feeding = feeds(s, at, fresh, rate);
  if (!feeding && !history_live_) return;

  // The diffuse buses of this slice and of the lookahead, interleaved.
  float* mixed = mixed_.data();
  if (feeding) {
    std::fill(ahead_.begin() + size_t(ahead) * channels_, ahead_.end(), 0.0f);
    if (s) {
      const ScheduleView v{s->times, matrices_.data(), s->keyframes, channels_, s->work0, s->work1};
      render_schedule(v, in, frames, at, rate, mixed);
      render_schedule(v, ahead_.data(), kDiffuseLead, at + frames, rate, mixed + size_t(frames) * kBedChannels);
    } else {
      render_static(static_gains_.data(), channels_, in, frames, mixed);
      render_static(static_gains_.data(), channels_, ahead_.data(), kDiffuseLead, mixed + size_t(frames) * kBedChannels);
    }
  }

  bool live = false;
  for (uint32_t c = 0; c < kBedChannels; ++c) {
    float* row = window_.data() + c * stride_;
    float* fresh_row = row + kDiffuseHistory;
    if (feeding) {
      for (uint32_t k = 0; k < fresh; ++k) fresh_row[k] = mixed[size_t(k) * kBedChannels + c];
    } else {
      std::fill_n(fresh_row, fresh, 0.0f);
    }
    correlate(taps_.data() + size_t(c) * kDiffuseTaps, row, frames, acc_.data());
    for (uint32_t k = 0; k < frames; ++k) out[size_t(k) * kBedChannels + c] += acc_[k];
    // Keep the buses of the last frames played; the lookahead is mixed again next time.
    std::memmove(row, row + frames, kDiffuseHistory * sizeof(float));
    live = live || any_nonzero(row, kDiffuseHistory);
  }
  history_live_ = live;
}

}  // namespace vemra::engine
