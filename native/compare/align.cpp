#include "native/compare/align.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace vemra::compare {
namespace {

constexpr float kOnsetLevel = 0.0001f;
constexpr double kTie = 0.000001;

struct Search {
  int64_t guess = 0;
  int64_t lo = 0, hi = -1;  // lags to visit, inclusive
  size_t window = 0;
};

size_t onset(const float* x, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (std::fabs(x[i]) >= kOnsetLevel) return i;
  return n;
}

Search plan_search(const float* a, size_t na, const float* b, size_t nb, int64_t range) {
  Search s;
  s.guess = int64_t(onset(b, nb)) - int64_t(onset(a, na));
  if (range <= 0) range = kDefaultAlignRange;
  s.window = std::min({na, nb, kAlignWindow});
  s.lo = s.guess - range;
  s.hi = s.guess + range;
  return s;
}

// Start frames and length of the window compared at `lag`; n = 0 when the windows do not overlap.
struct Window {
  size_t a_start = 0, b_start = 0, n = 0;
};

Window window_at(int64_t lag, size_t na, size_t nb, size_t w) {
  Window win;
  win.a_start = lag < 0 ? size_t(-lag) : 0;
  win.b_start = lag > 0 ? size_t(lag) : 0;
  if (win.a_start >= na || win.b_start >= nb) return win;
  win.n = std::min({w, na - win.a_start, nb - win.b_start});
  return win;
}

// The correlation both searches agree on: one definition, evaluated in one order.
double window_correlation(const float* a, const float* b, const Window& w) {
  double ab = 0, aa = 0, bb = 0;
  const float* x = a + w.a_start;
  const float* y = b + w.b_start;
  for (size_t i = 0; i < w.n; ++i) {
    const double p = x[i], q = y[i];
    ab += p * q;
    aa += p * p;
    bb += q * q;
  }
  if (aa == 0 || bb == 0) return -2.0;
  return ab / (std::sqrt(aa) * std::sqrt(bb));
}

struct Best {
  int64_t lag;
  double r = -2.0;
  void consider(int64_t l, double v) {
    if (v > r + kTie || (v > r - kTie && std::llabs(l) < std::llabs(lag))) {
      r = v;
      lag = l;
    }
  }
};

int64_t finish(const Best& best, double* confidence) {
  if (confidence) *confidence = std::clamp(best.r, 0.0, 1.0);
  return best.lag;
}

// ---- FFT shortlist -------------------------------------------------------------------------

// FFTW's planner is not thread-safe; execution on distinct arrays is. Other users of the
// double-precision library in this process are covered by FFTW's own planner lock.
std::mutex& planner_lock() {
  static std::mutex m;
  static std::once_flag once;
  std::call_once(once, [] { fftw_make_planner_thread_safe(); });
  return m;
}

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};
template <class T>
using FftwArray = std::unique_ptr<T[], FftwFree>;

struct PlanDestroy {
  void operator()(fftw_plan_s* p) const {
    std::lock_guard<std::mutex> lock(planner_lock());
    fftw_destroy_plan(p);
  }
};
using Plan = std::unique_ptr<fftw_plan_s, PlanDestroy>;

class Correlator {
 public:
  explicit Correlator(size_t n) : n_(n) {
    real_.reset(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
    x_.reset(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1))));
    y_.reset(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1))));
    if (!real_ || !x_ || !y_) return;
    std::lock_guard<std::mutex> lock(planner_lock());
    forward_.reset(fftw_plan_dft_r2c_1d(int(n), real_.get(), x_.get(), FFTW_ESTIMATE));
    inverse_.reset(fftw_plan_dft_c2r_1d(int(n), x_.get(), real_.get(), FFTW_ESTIMATE));
  }
  bool ok() const { return forward_ && inverse_; }

  // out[k] ≈ Σ_i x[i] · y[i + k] for k < ny (x of nx ≤ n − ny + 1 frames; no wrap-around).
  void correlate(const float* x, size_t nx, const float* y, size_t ny, std::vector<double>& out) {
    load(y, ny);
    fftw_execute_dft_r2c(forward_.get(), real_.get(), y_.get());
    load(x, nx);
    fftw_execute_dft_r2c(forward_.get(), real_.get(), x_.get());
    const double scale = 1.0 / double(n_);
    for (size_t k = 0; k <= n_ / 2; ++k) {
      const double xr = x_[k][0], xi = -x_[k][1];  // conj(X) · Y
      const double yr = y_[k][0], yi = y_[k][1];
      x_[k][0] = (xr * yr - xi * yi) * scale;
      x_[k][1] = (xr * yi + xi * yr) * scale;
    }
    fftw_execute_dft_c2r(inverse_.get(), x_.get(), real_.get());
    out.assign(real_.get(), real_.get() + ny);
  }

 private:
  void load(const float* s, size_t count) {
    std::fill(real_.get(), real_.get() + n_, 0.0);
    for (size_t i = 0; i < count; ++i) real_[i] = s[i];
  }
  size_t n_;
  FftwArray<double> real_;
  FftwArray<fftw_complex> x_, y_;
  Plan forward_, inverse_;
};

// Window energies in extended precision, and counts of non-zero samples (exact), per prefix.
struct Prefix {
  std::vector<long double> energy;
  std::vector<uint32_t> nonzero;
  explicit Prefix(const float* x, size_t n) : energy(n + 1, 0.0L), nonzero(n + 1, 0) {
    for (size_t i = 0; i < n; ++i) {
      const long double v = x[i];
      energy[i + 1] = energy[i] + v * v;
      nonzero[i + 1] = nonzero[i] + (x[i] != 0.0f);
    }
  }
  long double total() const { return energy.back(); }
};

double norm(const float* x, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += double(x[i]) * double(x[i]);
  return std::sqrt(s);
}

}  // namespace

int64_t engine2_align_offset_direct(const float* a, size_t na, const float* b, size_t nb, int64_t range,
                                    double* confidence) {
  if (confidence) *confidence = 0;
  const Search s = plan_search(a, na, b, nb, range);
  Best best{s.guess};
  for (int64_t lag = s.lo; lag <= s.hi; ++lag) {
    const Window w = window_at(lag, na, nb, s.window);
    if (w.n > 0) best.consider(lag, window_correlation(a, b, w));
  }
  return finish(best, confidence);
}

int64_t engine2_align_offset(const float* a, size_t na, const float* b, size_t nb, int64_t range,
                             double* confidence) {
  if (confidence) *confidence = 0;
  const Search s = plan_search(a, na, b, nb, range);
  Best best{s.guess};
  // Only lags whose windows overlap take part.
  const int64_t lo = std::max<int64_t>(s.lo, 1 - int64_t(na));
  const int64_t hi = std::min<int64_t>(s.hi, int64_t(nb) - 1);
  if (s.window == 0 || lo > hi) return finish(best, confidence);

  size_t fft = 1;
  while (fft < std::max(na, nb) + s.window) fft <<= 1;
  Correlator corr(fft);
  if (!corr.ok()) return engine2_align_offset_direct(a, na, b, nb, range, confidence);

  // Positive lags correlate A's first window against all of B, negative lags B's first window
  // against all of A.
  std::vector<double> pos, neg;
  if (hi >= 0) corr.correlate(a, s.window, b, nb, pos);
  if (lo < 0) corr.correlate(b, s.window, a, na, neg);
  // Bounds on the FFT's rounding (double precision, generous by orders of magnitude).
  const double err_pos = 1e-9 * norm(a, s.window) * norm(b, nb);
  const double err_neg = 1e-9 * norm(b, s.window) * norm(a, na);

  const Prefix pa(a, na), pb(b, nb);
  const long double floor_a = 1e-6L * pa.total(), floor_b = 1e-6L * pb.total();
  const double inf = std::numeric_limits<double>::infinity();
  const size_t count = size_t(hi - lo + 1);
  std::vector<double> approx(count), bound(count), exact(count, std::nan(""));

  for (size_t k = 0; k < count; ++k) {
    const int64_t lag = lo + int64_t(k);
    const Window w = window_at(lag, na, nb, s.window);
    const uint32_t nza = pa.nonzero[w.a_start + w.n] - pa.nonzero[w.a_start];
    const uint32_t nzb = pb.nonzero[w.b_start + w.n] - pb.nonzero[w.b_start];
    if (nza == 0 || nzb == 0) {  // silent window: the exact result is known
      approx[k] = exact[k] = -2.0;
      bound[k] = 0;
      continue;
    }
    const long double ea = pa.energy[w.a_start + w.n] - pa.energy[w.a_start];
    const long double eb = pb.energy[w.b_start + w.n] - pb.energy[w.b_start];
    if (ea < floor_a || eb < floor_b) {  // too quiet for the prefix sums to be trusted
      approx[k] = 0;
      bound[k] = inf;
      continue;
    }
    const double den = std::sqrt(double(ea)) * std::sqrt(double(eb));
    const double num = lag >= 0 ? pos[size_t(lag)] : neg[size_t(-lag)];
    approx[k] = num / den;
    bound[k] = (lag >= 0 ? err_pos : err_neg) / den * 1.01 + 1e-8 * (1.0 + std::fabs(approx[k]));
  }

  // Every approximate value r is known to lie within r ± bound (exactly, once evaluated).
  auto exact_at = [&](size_t k) {
    if (std::isnan(exact[k])) exact[k] = window_correlation(a, b, window_at(lo + int64_t(k), na, nb, s.window));
    return exact[k];
  };
  auto low = [&](size_t k) { return std::isnan(exact[k]) ? approx[k] - bound[k] : exact[k]; };
  auto high = [&](size_t k) { return std::isnan(exact[k]) ? approx[k] + bound[k] : exact[k]; };

  // Shortlist the lags that might come within the tie tolerance of the best one, widening
  // until every lag left out is provably more than twice the tolerance below everything on
  // the list: such a lag can never be taken after the first listed lag, and everything before
  // that one is overruled by it, so the rule over the shortlist decides as over all lags.
  double top = -inf;
  for (size_t k = 0; k < count; ++k) top = std::max(top, low(k));
  double threshold = top - 4 * kTie;
  for (;;) {
    double lowest = inf;
    for (size_t k = 0; k < count; ++k)
      if (high(k) >= threshold) lowest = std::min(lowest, low(k));
    if (lowest - 2 * kTie >= threshold) break;
    threshold = lowest - 3 * kTie;
  }

  // Walk the shortlist with the search's own rule, deciding on the bounds where they settle
  // the comparison and on exact values where they do not.
  constexpr double kSlack = 1e-12;  // covers the rounding of r ± kTie
  enum Verdict { kNo, kYes, kOpen };
  auto above = [&](double v_lo, double v_hi, double r_lo, double r_hi, double shift) {
    if (v_lo > r_hi + shift + kSlack) return kYes;
    if (v_hi < r_lo + shift - kSlack) return kNo;
    return kOpen;
  };
  std::ptrdiff_t best_k = -1;  // -1: still the initial guess with -2
  for (size_t k = 0; k < count; ++k) {
    if (high(k) < threshold) continue;
    const int64_t lag = lo + int64_t(k);
    const double r_lo = best_k < 0 ? -2.0 : low(size_t(best_k));
    const double r_hi = best_k < 0 ? -2.0 : high(size_t(best_k));
    const Verdict clear_win = above(low(k), high(k), r_lo, r_hi, kTie);
    const Verdict tie_win =
        std::llabs(lag) < std::llabs(best.lag) ? above(low(k), high(k), r_lo, r_hi, -kTie) : kNo;
    bool take;
    if (clear_win == kYes || tie_win == kYes) {
      take = true;
    } else if (clear_win == kNo && tie_win == kNo) {
      take = false;
    } else {
      const double v = exact_at(k);
      const double r = best_k < 0 ? -2.0 : exact_at(size_t(best_k));
      take = v > r + kTie || (v > r - kTie && std::llabs(lag) < std::llabs(best.lag));
    }
    if (take) {
      best.lag = lag;
      best_k = std::ptrdiff_t(k);
    }
  }
  if (best_k >= 0) best.r = exact_at(size_t(best_k));
  return finish(best, confidence);
}

}  // namespace vemra::compare
