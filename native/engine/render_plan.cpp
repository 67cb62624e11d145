#include "native/engine/render_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
// Frame k uses g0 + d × k: d is the change per frame.
ENGINE2_SIMD_CLONES
static void mix_interpolated(const float* __restrict in, uint32_t ch, uint32_t n, const float* __restrict g0,
                             const float* __restrict d, float* __restrict out) {
  for (uint32_t k = 0; k < n; ++k) {
    const float w = float(k);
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

#if defined(__x86_64__)
// The same sums with the twelve gains of a channel in one 16-lane register (four lanes idle),
// four frames at a time so that four accumulators are in flight. Every lane does exactly the
// scalar operations above, in the same order, so the result is the same to the last bit.
#define ENGINE2_AVX512 __attribute__((target("avx512f"))) static inline

// The explicitly rounded forms, because the compiler may fuse a plain multiply and add into
// one FMA, which rounds once where the scalar code rounds twice.
// (The zero-masked forms: the plain ones start from an undefined register, which GCC 12 warns
// about.) The four idle lanes stay zero.
ENGINE2_AVX512 __m512 add_term(__m512 acc, float xi, __m512 a, __m512 b, __m512 w) {
  constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  constexpr __mmask16 m = (1u << kBedChannels) - 1;
  const __m512 t = _mm512_maskz_add_round_ps(m, a, _mm512_maskz_mul_round_ps(m, b, w, kNearest), kNearest);
  return _mm512_maskz_add_round_ps(m, acc, _mm512_maskz_mul_round_ps(m, _mm512_set1_ps(xi), t, kNearest), kNearest);
}

// True when none of `count` samples is zero (a zero sample is skipped, not added).
ENGINE2_AVX512 bool none_zero(const float* x, size_t count) {
  __mmask16 zero = 0;
  size_t j = 0;
  for (; j + 16 <= count; j += 16)
    zero |= _mm512_cmp_ps_mask(_mm512_loadu_ps(x + j), _mm512_setzero_ps(), _CMP_EQ_OQ);
  for (; j < count; ++j)
    if (x[j] == 0.0f) return false;
  return zero == 0;
}

constexpr __mmask16 kBedLanes = (1u << kBedChannels) - 1;

ENGINE2_AVX512 __m512 bed_gains(const float* g, uint32_t i) {
  return _mm512_maskz_loadu_ps(kBedLanes, g + i * kBedChannels);
}

// One frame, skipping its zero samples.
ENGINE2_AVX512 void mix_one_frame(const float* x, uint32_t ch, uint32_t k, const float* g0, const float* d,
                                  float* out) {
  const __m512 w = _mm512_set1_ps(float(k));
  __m512 acc = _mm512_setzero_ps();
  for (uint32_t i = 0; i < ch; ++i)
    if (x[i] != 0.0f) acc = add_term(acc, x[i], bed_gains(g0, i), bed_gains(d, i), w);
  _mm512_mask_storeu_ps(out, kBedLanes, acc);
}

ENGINE2_AVX512 void mix_interpolated_avx512(const float* __restrict in, uint32_t ch, uint32_t n,
                                            const float* __restrict g0, const float* __restrict d,
                                            float* __restrict out) {
  uint32_t k = 0;
  // Four frames at a time, four accumulators in flight, when none of their samples is zero.
  for (; k + 4 <= n; k += 4) {
    const float* x = in + size_t(k) * ch;
    float* o = out + size_t(k) * kBedChannels;
    if (!none_zero(x, size_t(4) * ch)) {
      for (uint32_t j = 0; j < 4; ++j) mix_one_frame(x + j * ch, ch, k + j, g0, d, o + j * kBedChannels);
      continue;
    }
    const __m512 w0 = _mm512_set1_ps(float(k)), w1 = _mm512_set1_ps(float(k + 1));
    const __m512 w2 = _mm512_set1_ps(float(k + 2)), w3 = _mm512_set1_ps(float(k + 3));
    __m512 acc0 = _mm512_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    for (uint32_t i = 0; i < ch; ++i) {
      const __m512 a = bed_gains(g0, i), b = bed_gains(d, i);
      acc0 = add_term(acc0, x[i], a, b, w0);
      acc1 = add_term(acc1, x[ch + i], a, b, w1);
      acc2 = add_term(acc2, x[2 * ch + i], a, b, w2);
      acc3 = add_term(acc3, x[3 * ch + i], a, b, w3);
    }
    _mm512_mask_storeu_ps(o, kBedLanes, acc0);
    _mm512_mask_storeu_ps(o + kBedChannels, kBedLanes, acc1);
    _mm512_mask_storeu_ps(o + 2 * kBedChannels, kBedLanes, acc2);
    _mm512_mask_storeu_ps(o + 3 * kBedChannels, kBedLanes, acc3);
  }
  for (; k < n; ++k) mix_one_frame(in + size_t(k) * ch, ch, k, g0, d, out + size_t(k) * kBedChannels);
}

// Decided once at load time, never on the audio thread.
static const bool kHaveAvx512 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0;
}();
#endif

static void mix_interpolated_best(const float* in, uint32_t ch, uint32_t n, const float* g0, const float* d,
                                  float* out) {
#if defined(__x86_64__)
  if (kHaveAvx512) return mix_interpolated_avx512(in, ch, n, g0, d, out);
#endif
  mix_interpolated(in, ch, n, g0, d, out);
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

void render_schedule(Schedule& s, const float* in, uint32_t n, int64_t first_frame, double rate, float* out) {
  ScheduleView v = view_of(s);
  v.work0 = s.work0.data();
  v.work1 = s.work1.data();
  render_schedule(v, in, n, first_frame, rate, out);
}

namespace {

}  // namespace

void render_schedule(const ScheduleView& s, const float* in, uint32_t n, int64_t first_frame, double rate,
                     float* out) {
  float* g0 = s.work0;
  float* d = s.work1;
  const size_t stride = size_t(s.channels) * kBedChannels;
  auto time_of = [&](uint32_t k) { return double(first_frame + int64_t(k)) / rate; };
  for (uint32_t k = 0; k < n;) {
    const double t = time_of(k);
    const uint32_t next = next_keyframe(s, t);
    // The span runs up to the first frame at or after the next keyframe.
    uint32_t end = n;
    if (next < s.keyframes) {
      const double edge = s.times[next];
      const double guess = std::ceil((edge * rate) - double(first_frame));
      end = uint32_t(std::clamp(guess, double(k + 1), double(n)));
      while (end > k + 1 && time_of(end - 1) >= edge) --end;
      while (end < n && time_of(end) < edge) ++end;
    }
    if (next == 0 || next >= s.keyframes) {
      // Before the first or from the last keyframe on: constant. Of keyframes sharing one time
      // the last holds from that time (a jump).
      std::memcpy(g0, s.matrices + (next == 0 ? 0 : size_t(s.keyframes - 1) * stride), stride * sizeof(float));
      std::fill(d, d + stride, 0.0f);
    } else {
      schedule_gains_at(s, t, g0);
      const double gap = s.times[next] - s.times[next - 1];
      const float per_frame = gap > 0 ? float(1.0 / (gap * rate)) : 0.0f;
      const float* a = s.matrices + size_t(next - 1) * stride;
      const float* b = a + stride;
      for (size_t j = 0; j < stride; ++j) d[j] = (b[j] - a[j]) * per_frame;
    }
    mix_interpolated_best(in + size_t(k) * s.channels, s.channels, end - k, g0, d, out + size_t(k) * kBedChannels);
    k = end;
  }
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
