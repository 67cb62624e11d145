#include "native/engine/analysis_ring.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vemra::engine {

struct FftState {
  std::mutex lock;  // one analysis at a time per ring
  float* in = nullptr;
  fftwf_complex* out = nullptr;
  fftwf_plan plan = nullptr;
  ~FftState() {
    if (plan) fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
  }
};

namespace {

// FFTW's planner is process-global and not re-entrant.
void make_fftw_planner_thread_safe() {
  static std::once_flag once;
  std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

char* dup_text(const char* s) {
  size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(std::malloc(n));
  if (p) std::memcpy(p, s, n);
  return p;
}

double band_edge(uint32_t j) { return 20.0 * std::pow(1000.0, double(j) / 31.0); }

}  // namespace

analysis_ring::analysis_ring() = default;
analysis_ring::~analysis_ring() = default;

bool analysis_ring_alloc(analysis_ring& a, uint32_t sample_rate) {
  analysis_ring_free(a);
  make_fftw_planner_thread_safe();
  auto fft = std::make_unique<FftState>();
  fft->in = static_cast<float*>(fftwf_malloc(sizeof(float) * kAnalysisFftSize));
  fft->out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (kAnalysisFftSize / 2 + 1)));
  if (!fft->in || !fft->out) return false;
  fft->plan = fftwf_plan_dft_r2c_1d(int(kAnalysisFftSize), fft->in, fft->out, FFTW_ESTIMATE);
  if (!fft->plan || !a.ring.allocate(kAnalysisCapacity, 2, 2)) return false;
  try {
    a.window.resize(kAnalysisFftSize);
    a.latest.assign(size_t(kAnalysisFftSize) * 2, 0.0f);
    a.power.assign(kAnalysisFftSize / 2, 0.0f);
  } catch (...) {
    analysis_ring_free(a);
    return false;
  }
  for (uint32_t n = 0; n < kAnalysisFftSize; ++n)
    a.window[n] = float(0.8165 * 0.5 * (1.0 - std::cos(2.0 * M_PI * n / kAnalysisFftSize)));
  if (sample_rate != 0) {
    for (uint32_t b = 0; b < kAnalysisBands; ++b) {
      uint32_t lo = std::max<uint32_t>(1, uint32_t(std::floor(band_edge(b) * kAnalysisFftSize / sample_rate)));
      uint32_t hi = std::min<uint32_t>(2047, uint32_t(std::floor(band_edge(b + 1) * kAnalysisFftSize / sample_rate)));
      if (hi <= lo) hi = lo + 1;
      a.band_lo[b] = lo;
      a.band_hi[b] = hi;
    }
  }
  a.sample_rate = sample_rate;
  a.fft = std::move(fft);
  return true;
}

void analysis_ring_free(analysis_ring& a) {
  a.fft.reset();
  a.ring.release();
  a.window.clear();
  a.latest.clear();
  a.power.clear();
  a.sample_rate = 0;
}

char* analysis_unavailable_json() { return dup_text("{\"correlation\":null,\"bands\":null,\"sr\":0}"); }

char* analysis_ring_build_json(analysis_ring& a) {
  if (!a.fft || !a.ring.allocated() || a.sample_rate == 0) return analysis_unavailable_json();
  std::lock_guard<std::mutex> guard(a.fft->lock);
  const uint32_t N = kAnalysisFftSize;
  uint32_t got = a.ring.peek_latest(a.latest.data(), N);
  if (got < N) {
    char text[96];
    std::snprintf(text, sizeof text, "{\"correlation\":null,\"bands\":null,\"sr\":%u}", a.sample_rate);
    return dup_text(text);
  }
  const float* lr = a.latest.data();
  double sl = 0, sr = 0, d = 0;
  for (uint32_t k = 0; k < N; ++k) {
    double l = lr[2 * k], r = lr[2 * k + 1];
    sl += l * l;
    sr += r * r;
    d += l * r;
  }
  double den = std::sqrt(sl * sr);
  bool has_corr = !(den < 1e-12);
  double corr = has_corr ? std::clamp(d / den, -1.0, 1.0) : 0.0;

  for (uint32_t k = 0; k < N; ++k) a.fft->in[k] = (lr[2 * k] + lr[2 * k + 1]) * 0.5f * a.window[k];
  fftwf_execute(a.fft->plan);
  // Scaled to twice the plain DFT; DC and Nyquist share bin 0 in the packed form.
  const fftwf_complex* X = a.fft->out;
  a.power[0] = 4.0f * (X[0][0] * X[0][0] + X[N / 2][0] * X[N / 2][0]);
  for (uint32_t k = 1; k < N / 2; ++k) a.power[k] = 4.0f * (X[k][0] * X[k][0] + X[k][1] * X[k][1]);

  char* text = static_cast<char*>(std::malloc(1024));
  if (!text) return nullptr;
  int len = has_corr ? std::snprintf(text, 1024, "{\"correlation\":%.4f,\"bands\":[", corr)
                     : std::snprintf(text, 1024, "{\"correlation\":null,\"bands\":[");
  for (uint32_t b = 0; b < kAnalysisBands && len < 980; ++b) {
    uint32_t lo = std::min<uint32_t>(a.band_lo[b], 2047);
    uint32_t hi = std::min<uint32_t>(a.band_hi[b], 2048);
    if (a.band_hi[b] <= lo) hi = lo + 1;
    double sum = 0;
    for (uint32_t k = lo; k < hi; ++k) sum += a.power[k];
    double mean = sum / double(hi - lo);
    double value = std::max(-80.0, 10.0 * std::log10(mean * 1.5 / (double(N) * N) + 1e-12));
    len += std::snprintf(text + len, 1024 - len, "%s%.2f", b ? "," : "", value);
  }
  std::snprintf(text + len, 1024 - len, "],\"sr\":%u}", a.sample_rate);
  return text;
}

}  // namespace vemra::engine
