#include "native/engine/render_plan.h"

#include <algorithm>
#include <cstring>

// Sanitizer builds instrument ifunc resolvers, which run before the runtime is ready.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ENGINE2_SIMD_CLONES
#else
#define ENGINE2_SIMD_CLONES __attribute__((target_clones("avx2,fma", "default")))
#endif

namespace vemra::engine {

void schedule_gains_at(const ScheduleView& s, double t, float* out) {
  const size_t stride = size_t(s.channels) * kBedChannels;
  const float* m = s.matrices;
  const uint32_t last = s.keyframes - 1;
  if (!(t > s.times[0])) {
    std::memcpy(out, m, stride * sizeof(float));
    return;
  }
  if (t >= s.times[last]) {
    std::memcpy(out, m + last * stride, stride * sizeof(float));
    return;
  }
  uint32_t lo = 0, hi = last;
  while (lo + 1 < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (s.times[mid] <= t)
      lo = mid;
    else
      hi = mid;
  }
  double gap = s.times[lo + 1] - s.times[lo];
  float f = gap > 0 ? float((t - s.times[lo]) / gap) : 0.0f;
  const float* a = m + lo * stride;
  const float* b = a + stride;
  for (size_t j = 0; j < stride; ++j) out[j] = a[j] + (b[j] - a[j]) * f;
}

// The per-frame sums run over twelve accumulators held in registers; the hot loops are
// also built for AVX2/FMA and picked at load time where the processor has them.
ENGINE2_SIMD_CLONES
static void mix_interpolated(const float* __restrict in, uint32_t ch, uint32_t n, const float* __restrict g0,
                             const float* __restrict d, float* __restrict out) {
  for (uint32_t k = 0; k < n; ++k) {
    const float w = float(k) / float(n);
    const float* x = in + size_t(k) * ch;
    float acc[kBedChannels] = {};
    for (uint32_t i = 0; i < ch; ++i) {
      const float xi = x[i];
      if (xi == 0.0f) continue;
      const float* a = g0 + i * kBedChannels;
      const float* b = d + i * kBedChannels;
      for (uint32_t c = 0; c < kBedChannels; ++c) acc[c] += xi * (a[c] + b[c] * w);
    }
    std::memcpy(out + size_t(k) * kBedChannels, acc, sizeof acc);
  }
}

ENGINE2_SIMD_CLONES
static void mix_static(const float* __restrict in, uint32_t ch, uint32_t n, const float* __restrict g,
                       float* __restrict out) {
  for (uint32_t k = 0; k < n; ++k) {
    const float* x = in + size_t(k) * ch;
    float acc[kBedChannels] = {};
    for (uint32_t i = 0; i < ch; ++i) {
      const float xi = x[i];
      if (xi == 0.0f) continue;
      const float* row = g + i * kBedChannels;
      for (uint32_t c = 0; c < kBedChannels; ++c) acc[c] += row[c] * xi;
    }
    std::memcpy(out + size_t(k) * kBedChannels, acc, sizeof acc);
  }
}

namespace {
ScheduleView view_of(const Schedule& s) { return {s.times.data(), s.matrices.data(), s.keyframes, s.channels}; }
}  // namespace

void schedule_gains_at(const Schedule& s, double t, float* out) { schedule_gains_at(view_of(s), t, out); }

void render_schedule(Schedule& s, const float* in, uint32_t n, double t0, double t1, float* out) {
  ScheduleView v = view_of(s);
  v.work0 = s.work0.data();
  v.work1 = s.work1.data();
  render_schedule(v, in, n, t0, t1, out);
}

void render_schedule(const ScheduleView& s, const float* in, uint32_t n, double t0, double t1, float* out) {
  float* g0 = s.work0;
  float* d = s.work1;
  schedule_gains_at(s, t0, g0);
  schedule_gains_at(s, t1, d);
  for (size_t j = 0; j < size_t(s.channels) * kBedChannels; ++j) d[j] -= g0[j];  // G1 − G0
  mix_interpolated(in, s.channels, n, g0, d, out);
}

void render_static(const StaticMatrix& m, const float* in, uint32_t n, float* out) {
  mix_static(in, m.channels, n, m.gains.data(), out);
}

void render_static(const float* gains, uint32_t channels, const float* in, uint32_t n, float* out) {
  mix_static(in, channels, n, gains, out);
}

std::unique_ptr<RenderPlan> PlanSlot::exchange(std::unique_ptr<RenderPlan> next) {
  std::unique_ptr<RenderPlan> old(current_.exchange(next.release(), std::memory_order_seq_cst));
  epoch_.synchronize();
  return old;
}

}  // namespace vemra::engine
