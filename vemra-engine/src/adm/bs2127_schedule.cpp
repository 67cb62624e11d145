#include "vemra-engine/src/adm/bs2127_schedule.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

#include "native/bs2127/direct_speakers.h"
#include "native/bs2127/object_gains.h"

namespace vemra::adm {

namespace {

namespace bs = vemra::bs2127;

constexpr double kForever = std::numeric_limits<double>::infinity();
using SlotGains = std::array<float, kSlotCount>;

// The engine's twelve slots are the 4+7+0 channels in the same order.
const bs::Layout& layout_470() {
  static const bs::Layout layout = *bs::bs2051_layout("4+7+0");
  return layout;
}

const bs::ObjectGainCalculator& object_calculator() {
  static const bs::ObjectGainCalculator calc =
      std::get<bs::ObjectGainCalculator>(bs::ObjectGainCalculator::create(layout_470()));
  return calc;
}

const bs::DirectSpeakersCalculator& speakers_calculator() {
  static const bs::DirectSpeakersCalculator calc =
      std::get<bs::DirectSpeakersCalculator>(bs::DirectSpeakersCalculator::create(layout_470()));
  return calc;
}

// Block times are kept exact until they become keyframe times: a double made by one division of
// an exact fraction is the nearest double to it, as is the engine's frame time n / rate, so a
// keyframe lands on exactly the frame the standard's ceil(t · rate) names.
using i128 = __int128;
struct Exact {
  i128 num = 0, den = 1;  // den 0: forever
  bool forever() const { return den == 0; }
  double seconds() const { return forever() ? kForever : double(num) / double(den); }
};

std::optional<Exact> exact(i128 num, i128 den) {
  std::tie(num, den) = lowest_terms(num, den);
  constexpr i128 limit = i128(1) << 62;
  if (num >= limit || num <= -limit || den >= limit) return std::nullopt;
  return Exact{num, den};
}

// A time as written, or, for a text without a plain exact form, its value to the nanosecond.
Exact exact_time(const std::optional<ExactTime>& written, double value) {
  if (written) return {written->num, written->den};
  return *exact(i128(std::llround(value * 1e9)), 1000000000);
}

std::optional<Exact> plus(Exact a, Exact b) {
  if (a.forever() || b.forever()) return Exact{1, 0};
  return exact(a.num * b.den + b.num * a.den, a.den * b.den);
}

int compare(Exact a, Exact b) {
  if (a.forever() || b.forever()) return a.forever() == b.forever() ? 0 : a.forever() ? 1 : -1;
  const i128 l = a.num * b.den, r = b.num * a.den;
  return l < r ? -1 : l > r ? 1 : 0;
}

// The direct and the diffuse gains of one object over the twelve slots.
struct Gains {
  SlotGains direct{}, diffuse{};
  bool operator==(const Gains&) const = default;
  bool has_diffuse() const {
    return std::any_of(diffuse.begin(), diffuse.end(), [](float g) { return g != 0.0f; });
  }
};

Gains to_gains(const bs::BlockGains& g) {
  Gains out;
  for (size_t s = 0; s < kSlotCount; ++s) {
    out.direct[s] = float(g.direct[s]);
    out.diffuse[s] = float(g.diffuse[s]);
  }
  return out;
}

// Linear from g0 at t0 to g1 at t1, over [t0, t1).
struct Piece {
  double t0, t1;
  Gains g0, g1;
};

struct Track {
  uint32_t row;
  std::vector<Piece> pieces;  // in time order, not overlapping
  std::vector<double> edges;  // times where the gains change slope or jump
  size_t cursor = 0;

  // Adds the gains at t: with `left`, their limit from before t (what plays up to the frame
  // before t), else their value from t on. Times are asked in increasing order, left first.
  void add_at(double t, bool left, float* direct, float* diffuse) {
    while (cursor < pieces.size() && (left ? pieces[cursor].t1 < t : pieces[cursor].t1 <= t)) ++cursor;
    if (cursor >= pieces.size()) return;
    const Piece& p = pieces[cursor];
    if (left ? !(p.t0 < t) : !(p.t0 <= t)) return;
    const double f = std::isinf(p.t1) || p.t1 <= p.t0 ? 0.0 : (t - p.t0) / (p.t1 - p.t0);
    for (size_t s = 0; s < kSlotCount; ++s) {
      // This form is exact at both ends, so a ramp's end meets the next piece's start exactly.
      direct[s] += float((1 - f) * p.g0.direct[s] + f * p.g1.direct[s]);
      diffuse[s] += float((1 - f) * p.g0.diffuse[s] + f * p.g1.diffuse[s]);
    }
  }
};

bool same_rendering(const bs::ObjectBlock& a, const bs::ObjectBlock& b) {
  auto same_pos = [](const bs::Position& x, const bs::Position& y) {
    if (x.index() != y.index()) return false;
    if (const auto* p = std::get_if<bs::PolarPosition>(&x)) {
      const auto& q = std::get<bs::PolarPosition>(y);
      return p->azimuth == q.azimuth && p->elevation == q.elevation && p->distance == q.distance;
    }
    const auto& p = std::get<bs::CartesianPosition>(x);
    const auto& q = std::get<bs::CartesianPosition>(y);
    return p.x == q.x && p.y == q.y && p.z == q.z;
  };
  return same_pos(a.position, b.position) && a.cartesian == b.cartesian && a.width == b.width &&
         a.height == b.height && a.depth == b.depth && a.gain == b.gain && a.diffuse == b.diffuse &&
         !a.channel_lock && !b.channel_lock && !a.divergence && !b.divergence && a.screen_ref == b.screen_ref &&
         a.screen_edge_lock.horizontal == b.screen_edge_lock.horizontal &&
         a.screen_edge_lock.vertical == b.screen_edge_lock.vertical && a.zone_exclusion.empty() &&
         b.zone_exclusion.empty();
}

// Block gain as a linear factor, silent when the block is less important than the threshold.
std::variant<double, std::string> block_gain(const AdmBlock& b, const ObjectParams& params) {
  auto g = linear_gain(b.gain.value_or(1), b.gain_unit);
  if (!g) return "gainUnit \"" + b.gain_unit + "\" is neither linear nor dB";
  return b.importance.value_or(10) < params.importance_threshold ? 0.0 : *g;
}

std::variant<Track, std::string> object_track(const Trajectory& t, const std::string& label) {
  Track track{t.track_index - 1, {}, {}};
  const bool screen_used = std::any_of(t.blocks.begin(), t.blocks.end(), [](const AdmBlock& b) { return b.screen_ref; });
  auto made = object_context_for(t.params, screen_used);
  if (auto* e = std::get_if<std::string>(&made)) return label + ": " + *e;
  const bs::ObjectContext& context = std::get<bs::ObjectContext>(made);
  std::vector<const AdmBlock*> blocks;
  for (const AdmBlock& b : t.blocks) blocks.push_back(&b);
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const AdmBlock* a, const AdmBlock* b) { return a->rtime.value_or(0) < b->rtime.value_or(0); });
  if (blocks.empty()) {
    // A channel without blocks: the seed's static position, as a Cartesian point.
    AdmBlock only;
    only.position = t.position;
    only.gain = t.gain;
    only.cartesian = true;
    auto g = object_calculator().calculate(object_block_for(only, nullptr), context);
    if (auto* e = std::get_if<std::string>(&g)) return label + ": " + *e;
    const Gains s = to_gains(std::get<bs::BlockGains>(g));
    track.pieces.push_back({0.0, kForever, s, s});
    return track;
  }

  // Block times count from the object's start; a block without times spans the whole object.
  const Exact object_start = t.params.start ? Exact{t.params.start->num, t.params.start->den} : Exact{0, 1};
  const auto object_end =
      t.params.duration ? plus(object_start, {t.params.duration->num, t.params.duration->den}) : Exact{1, 0};
  if (!object_end) return label + ": ends out of range";
  std::optional<Exact> previous_end;
  bool previous_dropped = false;
  Gains previous{};
  bs::ObjectBlock previous_block;
  for (size_t k = 0; k < blocks.size(); ++k) {
    const AdmBlock& b = *blocks[k];
    const std::string where = label + ", block " + std::to_string(k + 1);
    if (previous_end && previous_end->forever()) return label + ", block " + std::to_string(k) + ": is followed by another block but has no duration";
    bs::ObjectBlock ob = object_block_for(b, previous_end ? &previous_block : nullptr);
    auto gain = block_gain(b, t.params);
    if (auto* e = std::get_if<std::string>(&gain)) return where + ": " + *e;
    ob.gain = std::get<double>(gain);
    Gains g;
    if (previous_end && same_rendering(ob, previous_block)) {
      g = previous;
    } else {
      auto r = object_calculator().calculate(ob, context);
      if (auto* e = std::get_if<std::string>(&r)) return where + ": " + *e;
      g = to_gains(std::get<bs::BlockGains>(r));
    }
    if (b.rtime.has_value() != b.duration.has_value()) return where + ": rtime and duration must be given together";
    const auto begins = b.rtime ? plus(object_start, exact_time(b.rtime_exact, *b.rtime)) : object_start;
    if (!begins) return where + ": starts out of range";
    const Exact start = *begins;
    const auto end = b.duration ? plus(start, exact_time(b.duration_exact, *b.duration)) : object_end;
    if (!end) return where + ": ends out of range";
    if (compare(*end, *object_end) > 0) return where + ": ends after its audioObject";
    if (previous_end && compare(start, *previous_end) < 0) return where + ": overlaps the block before it";
    std::optional<Exact> length;  // the interpolation length
    if (!b.jump_position) {
      length = end->forever() ? Exact{1, 0} : exact(end->num * start.den - start.num * end->den, end->den * start.den);
    } else {
      length = b.interpolation_length ? exact_time(b.interpolation_length_exact, *b.interpolation_length) : Exact{0, 1};
      if (auto latest = plus(start, *length); latest && compare(*latest, *end) > 0)
        return where + ": interpolationLength is longer than the block";
    }
    if (!length) return where + ": ends out of range";
    // A dropped block is silent for its whole time: nothing ramps into it or out of it.
    const bool dropped = b.importance.value_or(10) < t.params.importance_threshold;
    const bool continues = previous_end && compare(start, *previous_end) == 0 && !dropped && !previous_dropped;
    const double t0 = start.seconds(), t2 = end->seconds();
    if (continues && length->num > 0 && !length->forever()) {
      const auto ramp_end = plus(start, *length);
      if (!ramp_end) return where + ": ends out of range";
      const double t1 = std::min(ramp_end->seconds(), t2);
      track.pieces.push_back({t0, t1, previous, g});
      if (t1 < t2) track.pieces.push_back({t1, t2, g, g});
      track.edges.push_back(t1);
    } else {
      track.pieces.push_back({t0, t2, g, g});
    }
    track.edges.push_back(t0);
    if (!end->forever()) track.edges.push_back(t2);
    previous_end = end;
    previous_dropped = dropped;
    previous = g;
    previous_block = ob;
  }
  return track;
}

// Keeps the keyframes a linear interpolation needs: an interior keyframe equal to both of its
// neighbours (as they were offered) is dropped, so a static stretch costs two keyframes.
class KeyframeSink {
 public:
  explicit KeyframeSink(size_t row_len)
      : prev_(row_len), prev_d_(row_len), cur_(row_len), cur_d_(row_len) {}

  void offer(double t, std::vector<float>& m, std::vector<float>& d) {
    if (have_cur_) {
      const bool redundant = have_prev_ && cur_ == prev_ && cur_d_ == prev_d_ && cur_ == m && cur_d_ == d;
      if (!redundant) keep(cur_t_, cur_, cur_d_);
      std::swap(prev_, cur_);
      std::swap(prev_d_, cur_d_);
      have_prev_ = true;
    }
    std::swap(cur_, m);
    std::swap(cur_d_, d);
    cur_t_ = t;
    have_cur_ = true;
  }
  void finish() {
    if (have_cur_) keep(cur_t_, cur_, cur_d_);
    have_cur_ = false;
  }

  std::vector<double> times;
  std::vector<float> matrices, diffuse;
  bool any_diffuse = false;

 private:
  void keep(double t, const std::vector<float>& m, const std::vector<float>& d) {
    times.push_back(t);
    matrices.insert(matrices.end(), m.begin(), m.end());
    diffuse.insert(diffuse.end(), d.begin(), d.end());
    any_diffuse = any_diffuse || std::any_of(d.begin(), d.end(), [](float g) { return g != 0.0f; });
  }

  std::vector<float> prev_, prev_d_, cur_, cur_d_;
  double cur_t_ = 0;
  bool have_prev_ = false, have_cur_ = false;
};

}  // namespace

std::variant<bs::ObjectContext, std::string> object_context_for(const ObjectParams& p, bool screen_used) {
  if (!p.error.empty()) return p.error;
  bs::ObjectContext c;
  c.gain = p.gain;
  c.mute = p.mute || p.dropped();
  c.bs2076_2_or_later = p.bs2076_2_or_later;
  // The offset is added component-wise to every block position of its own form, before anything
  // else, as the reference renderer's first step does; coordinates not written add 0.
  // The calculator refuses the other form and results outside the allowed ranges.
  const PositionOffset& o = p.position_offset;
  if (o.polar() && o.cartesian()) return std::string("positionOffset mixes polar and Cartesian coordinates");
  if (o.polar()) c.position_offset = bs::PolarPosition{o.azimuth.value_or(0), o.elevation.value_or(0), o.distance.value_or(0)};
  if (o.cartesian()) c.position_offset = bs::CartesianPosition{o.x.value_or(0), o.y.value_or(0), o.z.value_or(0)};
  if (p.reference_screen && screen_used) {
    const ReferenceScreen& s = *p.reference_screen;
    // Without a width, BS.2076's default screen: 58 degrees wide seen from the listener.
    const double width_x = s.width_x.value_or(2 * std::tan(29.0 * M_PI / 180.0));
    const double width_az = s.width_azimuth.value_or(58);
    for (double v : {double(s.aspect_ratio), double(s.azimuth), double(s.elevation), double(s.distance), double(s.x),
                     double(s.y), double(s.z), width_x, width_az})
      if (!std::isfinite(v)) return std::string("audioProgrammeReferenceScreen has a value that is not a number");
    if (!(s.aspect_ratio > 0) || !(s.cartesian ? width_x > 0 : width_az > 0 && width_az < 180))
      return std::string("audioProgrammeReferenceScreen has no usable aspectRatio or screenWidth");
    if (s.cartesian) c.reference_screen = bs::CartesianScreen{s.aspect_ratio, {s.x, s.y, s.z}, width_x};
    else c.reference_screen = bs::PolarScreen{s.aspect_ratio, s.azimuth, s.elevation, s.distance, width_az};
  }
  return c;
}

bs::ObjectBlock object_block_for(const AdmBlock& b, const bs::ObjectBlock* previous) {
  bs::ObjectBlock o;
  if (b.azimuth || b.elevation) {
    o.position = bs::PolarPosition{b.azimuth.value_or(0), b.elevation.value_or(0), b.distance.value_or(1)};
  } else if (b.position) {
    o.position = bs::CartesianPosition{b.position->x, b.position->y, b.position->z};
  } else if (previous) {
    o.position = previous->position;
  } else {
    o.position = bs::CartesianPosition{0, 1, 0};
  }
  o.cartesian = b.cartesian;
  o.width = b.width.value_or(0);
  o.height = b.height.value_or(0);
  o.depth = b.depth.value_or(0);
  o.gain = linear_gain(b.gain.value_or(1), b.gain_unit).value_or(0);
  o.diffuse = b.diffuse.value_or(0);
  if (b.channel_lock) o.channel_lock = bs::ChannelLock{b.channel_lock_max_distance ? std::optional<double>(*b.channel_lock_max_distance) : std::nullopt};
  if (b.divergence) {
    o.divergence = bs::ObjectDivergence{*b.divergence, {}, {}};
    if (b.divergence_azimuth_range) o.divergence->azimuth_range = *b.divergence_azimuth_range;
    if (b.divergence_position_range) o.divergence->position_range = *b.divergence_position_range;
  }
  o.screen_ref = b.screen_ref;
  o.screen_edge_lock = {b.screen_edge_lock_horizontal, b.screen_edge_lock_vertical};
  for (const Zone& z : b.zones) {
    if (z.polar) o.zone_exclusion.push_back(bs::PolarZone{z.min_elevation, z.max_elevation, z.min_azimuth, z.max_azimuth});
    else o.zone_exclusion.push_back(bs::CartesianZone{z.min_x, z.min_y, z.min_z, z.max_x, z.max_y, z.max_z});
  }
  o.jump_position = b.jump_position;
  return o;
}

std::variant<Routes, std::string> bs2127_bed_routes(const Bs2127Bed& bed) {
  bs::DirectSpeakersBlock block;
  bs::DirectSpeakersContext context;
  context.pack_id = bed.pack_id;
  if (bed.low_pass) context.low_pass = *bed.low_pass;
  if (bed.high_pass) context.high_pass = *bed.high_pass;
  if (!bed.params.error.empty()) return "bed " + bed.name + ": " + bed.params.error;
  context.gain = bed.params.gain;
  context.mute = bed.params.mute || bed.params.dropped();
  if (bed.block) {
    const AdmBlock& b = *bed.block;
    if (b.speaker_label) block.speaker_labels.push_back(*b.speaker_label);
    auto bounded = [](double value, const Bound& bound) {
      return bs::Bounded{value, bound.min ? std::optional<double>(*bound.min) : std::nullopt,
                         bound.max ? std::optional<double>(*bound.max) : std::nullopt};
    };
    if (b.azimuth || b.elevation) {
      block.position = bs::SpeakerPolarPosition{bounded(b.azimuth.value_or(0), b.azimuth_bound),
                                                bounded(b.elevation.value_or(0), b.elevation_bound),
                                                bounded(b.distance.value_or(1), b.distance_bound)};
    } else if (b.position) {
      block.position = bs::SpeakerCartesianPosition{bounded(b.position->x, b.x_bound), bounded(b.position->y, b.y_bound),
                                                    bounded(b.position->z, b.z_bound)};
    }
    auto gain = block_gain(b, bed.params);
    if (auto* e = std::get_if<std::string>(&gain)) return "bed " + bed.name + ": " + *e;
    block.gain = std::get<double>(gain);
    block.screen_edge_lock = {b.screen_edge_lock_horizontal, b.screen_edge_lock_vertical};
  }
  // A bed known only by its channel name: the name stands in for the label.
  if (block.speaker_labels.empty() && (!bed.block || !bed.block->position)) {
    if (auto seed = bed_routes(bed.name)) {
      const double scale = block.gain * (context.mute ? 0.0 : context.gain);
      for (Route& r : *seed) r.gain = float(r.gain * scale);
      return *seed;
    }
  }
  auto g = speakers_calculator().calculate(block, context);
  if (auto* e = std::get_if<std::string>(&g)) return "bed " + bed.name + ": " + *e;
  Routes routes;
  const auto& gains = std::get<std::vector<double>>(g);
  for (size_t s = 0; s < kSlotCount; ++s)
    if (gains[s] != 0) routes.push_back({Slot(s), float(gains[s])});
  return routes;
}

std::variant<Schedule, std::string> build_bs2127_schedule(const std::vector<BedRouteList>& beds,
                                                          const std::vector<Trajectory>& objects,
                                                          uint32_t channel_count) {
  std::vector<Track> tracks;
  std::vector<double> times;
  for (size_t j = 0; j < objects.size(); ++j) {
    if (objects[j].track_index < 1 || objects[j].track_index > channel_count) continue;
    auto t = object_track(objects[j], "object on track " + std::to_string(objects[j].track_index));
    if (auto* e = std::get_if<std::string>(&t)) return *e;
    Track& track = std::get<Track>(t);
    times.insert(times.end(), track.edges.begin(), track.edges.end());
    tracks.push_back(std::move(track));
  }
  times.push_back(0.0);
  std::sort(times.begin(), times.end());
  std::vector<double> unique;
  for (double t : times)
    if (std::isfinite(t) && t >= 0 && (unique.empty() || t > unique.back())) unique.push_back(t);
  // Bound the memory of very dense, unaligned masters: keep at most one keyframe per slice.
  if (unique.size() > kMaxKeyframes / 2) {
    const double slice = (unique.back() - unique.front()) / double(kMaxKeyframes / 2 - 1);
    std::vector<double> thinned;
    for (double t : unique)
      if (thinned.empty() || t >= thinned.back() + slice || t == unique.back()) thinned.push_back(t);
    unique = std::move(thinned);
  }

  const size_t row_len = size_t(channel_count) * kSlotCount;
  std::vector<float> static_part(row_len, 0.0f);
  for (const BedRouteList& bed : beds)
    if (bed.track_index >= 1 && bed.track_index <= channel_count) add_routes(static_part, bed.track_index - 1, bed.routes);

  // At each time the gains from it on; where some object jumps there, first the gains up to it,
  // so the engine holds the old gains to the frame before and the new ones from its frame.
  KeyframeSink sink(row_len);
  std::vector<float> before(row_len), before_d(row_len), after(row_len), after_d(row_len);
  for (size_t k = 0; k < unique.size(); ++k) {
    const double t = unique[k];
    if (k > 0) {
      before = static_part;
      std::fill(before_d.begin(), before_d.end(), 0.0f);
      for (Track& track : tracks)
        track.add_at(t, true, &before[size_t(track.row) * kSlotCount], &before_d[size_t(track.row) * kSlotCount]);
    }
    after = static_part;
    std::fill(after_d.begin(), after_d.end(), 0.0f);
    for (Track& track : tracks)
      track.add_at(t, false, &after[size_t(track.row) * kSlotCount], &after_d[size_t(track.row) * kSlotCount]);
    if (k > 0 && (before != after || before_d != after_d)) sink.offer(t, before, before_d);
    sink.offer(t, after, after_d);
    after.resize(row_len);
    after_d.resize(row_len);
    before.resize(row_len);
    before_d.resize(row_len);
  }
  sink.finish();

  Schedule schedule;
  schedule.is_dynamic = sink.times.size() >= 2;
  if (sink.any_diffuse) schedule.diffuse = std::move(sink.diffuse);
  schedule.matrices = std::move(sink.matrices);
  if (schedule.is_dynamic) {
    schedule.times = std::move(sink.times);
  } else {
    // The one matrix: callers use it as the static plan.
    schedule.matrices.resize(row_len);
    if (!schedule.diffuse.empty()) schedule.diffuse.resize(row_len);
  }

  // Positions for the 3D view, as the seed reports them.
  std::vector<std::vector<ObjectKeyframe>> keys;
  for (const Trajectory& t : objects) keys.push_back(object_keyframes(t));
  std::vector<double> visual_times;
  for (double t : schedule.is_dynamic ? schedule.times : std::vector<double>{0.0})
    if (visual_times.empty() || t > visual_times.back()) visual_times.push_back(t);
  for (double t : visual_times)
    for (const auto& k : keys) {
      const Position p = object_state(k, t).position;
      schedule.positions.insert(schedule.positions.end(), {p.x, p.y, p.z});
    }
  if (schedule.is_dynamic) schedule.visual_times = std::move(visual_times);
  return schedule;
}

}  // namespace vemra::adm
