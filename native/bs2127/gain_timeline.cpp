#include "native/bs2127/gain_timeline.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>

namespace vemra::bs2127 {

namespace {

using i128 = __int128;
constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

// Exact times; denominators stay positive and fractions reduced.
struct Rational {
  i128 num = 0, den = 1;
};

i128 gcd128(i128 a, i128 b) {
  if (a < 0) a = -a;
  while (b != 0) {
    const i128 t = a % b;
    a = b;
    b = t < 0 ? -t : t;
  }
  return a == 0 ? 1 : a;
}

std::optional<Rational> make(i128 num, i128 den) {
  if (den == 0) return std::nullopt;
  if (den < 0) {
    num = -num;
    den = -den;
  }
  const i128 g = gcd128(num, den);
  num /= g;
  den /= g;
  // Keep every value comfortably inside 64 bits so products stay inside 128.
  constexpr i128 limit = i128(1) << 62;
  if (num >= limit || num <= -limit || den >= limit) return std::nullopt;
  return Rational{num, den};
}

std::optional<Rational> from_time(const Time& t) { return make(t.num, t.den); }
std::optional<Rational> add(Rational a, Rational b) { return make(a.num * b.den + b.num * a.den, a.den * b.den); }
std::optional<Rational> sub(Rational a, Rational b) { return make(a.num * b.den - b.num * a.den, a.den * b.den); }
int compare(Rational a, Rational b) {
  const i128 l = a.num * b.den, r = b.num * a.den;
  return l < r ? -1 : l > r ? 1 : 0;
}

// ceil(t * rate) in samples.
int64_t ceil_samples(Rational t, uint32_t rate) {
  const i128 n = t.num * rate;
  i128 q = n / t.den;
  if (q * t.den < n) ++q;
  return int64_t(q);
}

double to_double(Rational r) { return double(r.num) / double(r.den); }

}  // namespace

std::variant<GainTimeline, std::string> GainTimeline::build(const std::vector<ObjectBlock>& blocks,
                                                            std::vector<std::vector<double>> gains,
                                                            const ObjectContext& object, uint32_t sample_rate) {
  if (gains.size() != blocks.size()) return std::string("one gain vector per block is needed");
  if (sample_rate == 0) return std::string("sample rate must be positive");
  GainTimeline tl;
  tl.width_ = gains.empty() ? 0 : gains[0].size();
  for (const auto& g : gains)
    if (g.size() != tl.width_) return std::string("gain vectors differ in length");

  const auto bad = [](size_t k, const char* why) { return "block " + std::to_string(k + 1) + ": " + why; };
  Rational object_start{0, 1};
  if (object.start) {
    auto s = from_time(*object.start);
    if (!s) return std::string("object start is out of range");
    object_start = *s;
  }
  std::optional<Rational> object_end;
  if (object.duration) {
    auto d = from_time(*object.duration);
    if (!d || d->num < 0) return std::string("object duration is out of range");
    object_end = add(object_start, *d);
    if (!object_end) return std::string("object end is out of range");
  }

  std::optional<Rational> previous_end;
  for (size_t k = 0; k < blocks.size(); ++k) {
    const ObjectBlock& b = blocks[k];
    if (b.rtime.has_value() != b.duration.has_value()) return bad(k, "rtime and duration must be given together");
    Rational start = object_start;
    std::optional<Rational> end = object_end;
    if (b.rtime) {
      auto rt = from_time(*b.rtime), du = from_time(*b.duration);
      if (!rt || !du || rt->num < 0 || du->num < 0) return bad(k, "rtime or duration is out of range");
      auto s = add(object_start, *rt);
      if (!s) return bad(k, "start is out of range");
      start = *s;
      end = add(start, *du);
      if (!end) return bad(k, "end is out of range");
      if (object_end && compare(*end, *object_end) > 0) return bad(k, "ends after its object");
    }
    if (previous_end && compare(start, *previous_end) < 0) return bad(k, "overlaps the block before it");

    // Interpolation: the whole block unless the position jumps.
    std::optional<Rational> length;
    if (!b.jump_position) {
      if (end) length = sub(*end, start);
    } else if (b.interpolation_length) {
      length = from_time(*b.interpolation_length);
      if (!length || length->num < 0) return bad(k, "interpolationLength is out of range");
      if (end && compare(*length, *sub(*end, start)) > 0) return bad(k, "interpolationLength is longer than the block");
    } else {
      length = Rational{0, 1};
    }

    Segment seg{};
    seg.begin = ceil_samples(start, sample_rate);
    seg.end = end ? ceil_samples(*end, sample_rate) : kForever;
    seg.ramp_end = seg.begin;
    seg.from = -1;
    seg.to = int(k);
    const bool continues = previous_end && compare(start, *previous_end) == 0 && k > 0;
    if (continues && length && length->num > 0) {
      auto ramp_end = add(start, *length);
      if (!ramp_end) return bad(k, "interpolation end is out of range");
      const Rational s0{start.num * sample_rate, start.den};
      const Rational s1{ramp_end->num * sample_rate, ramp_end->den};
      seg.ramp_end = std::min(ceil_samples(*ramp_end, sample_rate), seg.end);
      seg.s0 = to_double(s0);
      seg.span = to_double(*sub(s1, s0));
      seg.from = int(k - 1);
    }
    tl.segments_.push_back(seg);
    previous_end = end;
    if (!end && k + 1 < blocks.size()) return bad(k + 1, "follows a block that lasts to the end of the object");
  }
  tl.gains_ = std::move(gains);
  return tl;
}

const GainTimeline::Segment* GainTimeline::segment_at(int64_t n) const {
  auto it = std::upper_bound(segments_.begin(), segments_.end(), n,
                             [](int64_t v, const Segment& s) { return v < s.begin; });
  if (it == segments_.begin()) return nullptr;
  --it;
  return n < it->end ? &*it : nullptr;
}

double GainTimeline::gain(const Segment& s, size_t c, int64_t n) const {
  const double g = gains_[size_t(s.to)][c];
  if (s.from < 0 || n >= s.ramp_end) return g;
  const double t = (double(n) - s.s0) / s.span;
  return (1 - t) * gains_[size_t(s.from)][c] + t * g;
}

void GainTimeline::gains_at(int64_t n, std::span<double> out) const {
  const Segment* s = segment_at(n);
  for (size_t c = 0; c < width_; ++c) out[c] = s ? gain(*s, c, n) : 0.0;
}

void GainTimeline::render(const float* in, size_t frames, int64_t first_sample, float* const* out) const {
  int64_t n = first_sample;
  const int64_t stop = first_sample + int64_t(frames);
  auto it = std::upper_bound(segments_.begin(), segments_.end(), n,
                             [](int64_t v, const Segment& s) { return v < s.begin; });
  if (it != segments_.begin()) --it;
  for (; it != segments_.end() && n < stop; ++it) {
    const Segment& s = *it;
    if (s.end <= n) continue;
    n = std::max(n, s.begin);
    const int64_t ramp_stop = std::min(stop, s.from >= 0 ? s.ramp_end : s.begin);
    for (; n < ramp_stop; ++n) {
      const double t = (double(n) - s.s0) / s.span;
      const float x = in[n - first_sample];
      for (size_t c = 0; c < width_; ++c)
        out[c][n - first_sample] += float(((1 - t) * gains_[size_t(s.from)][c] + t * gains_[size_t(s.to)][c]) * x);
    }
    const int64_t hold_stop = std::min(stop, s.end);
    if (n < hold_stop) {
      for (size_t c = 0; c < width_; ++c) {
        const float g = float(gains_[size_t(s.to)][c]);
        float* o = out[c];
        for (int64_t k = n; k < hold_stop; ++k) o[k - first_sample] += g * in[k - first_sample];
      }
      n = hold_stop;
    }
  }
}

}  // namespace vemra::bs2127
