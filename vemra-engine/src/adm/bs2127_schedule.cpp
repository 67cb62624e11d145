#include "vemra-engine/src/adm/bs2127_schedule.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "native/bs2127/direct_speakers.h"
#include "native/bs2127/object_gains.h"

namespace vemra::adm {

namespace {

namespace bs = vemra::bs2127;

constexpr double kForever = std::numeric_limits<double>::infinity();
constexpr double kSameTime = 1e-9;   // block edges closer than this abut
constexpr double kJumpLead = 1e-6;   // a jump is a ramp this short, as in the seed schedule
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

// Linear from g0 at t0 to g1 at t1, over [t0, t1).
struct Piece {
  double t0, t1;
  SlotGains g0, g1;
};

struct Track {
  uint32_t row;
  std::vector<Piece> pieces;  // in time order, not overlapping
  std::vector<double> edges;  // times where the gains change slope or jump
  size_t cursor = 0;

  // Gains at t; times must be asked in increasing order.
  void add_at(double t, float* out) {
    while (cursor < pieces.size() && pieces[cursor].t1 <= t) ++cursor;
    if (cursor >= pieces.size() || t < pieces[cursor].t0) return;
    const Piece& p = pieces[cursor];
    const double f = std::isinf(p.t1) || p.t1 <= p.t0 ? 0.0 : (t - p.t0) / (p.t1 - p.t0);
    for (size_t s = 0; s < kSlotCount; ++s) out[s] += float(p.g0[s] + (p.g1[s] - p.g0[s]) * f);
  }
};

SlotGains to_slots(const bs::BlockGains& g) {
  // No decorrelation filters yet: the diffuse share is played with the direct part, power kept.
  SlotGains out{};
  for (size_t s = 0; s < kSlotCount; ++s)
    out[s] = float(std::sqrt(g.direct[s] * g.direct[s] + g.diffuse[s] * g.diffuse[s]));
  return out;
}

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
    const SlotGains s = to_slots(std::get<bs::BlockGains>(g));
    track.pieces.push_back({0.0, kForever, s, s});
    return track;
  }

  double previous_end = -1;
  bool previous_dropped = false;
  SlotGains previous{};
  bs::ObjectBlock previous_block;
  bool have_previous = false;
  for (size_t k = 0; k < blocks.size(); ++k) {
    const AdmBlock& b = *blocks[k];
    const std::string where = label + ", block " + std::to_string(k + 1);
    bs::ObjectBlock ob = object_block_for(b, have_previous ? &previous_block : nullptr);
    auto gain = block_gain(b, t.params);
    if (auto* e = std::get_if<std::string>(&gain)) return where + ": " + *e;
    ob.gain = std::get<double>(gain);
    SlotGains g;
    if (have_previous && same_rendering(ob, previous_block)) {
      g = previous;
    } else {
      auto r = object_calculator().calculate(ob, context);
      if (auto* e = std::get_if<std::string>(&r)) return where + ": " + *e;
      g = to_slots(std::get<bs::BlockGains>(r));
    }
    if (b.rtime.has_value() != b.duration.has_value()) return where + ": rtime and duration must be given together";
    const double start = b.rtime.value_or(0);
    const double end = b.duration ? start + *b.duration : kForever;
    if (have_previous && start < previous_end - kSameTime) return where + ": overlaps the block before it";
    double length = b.jump_position ? b.interpolation_length.value_or(0) : end - start;
    if (b.jump_position && length > end - start + kSameTime) return where + ": interpolationLength is longer than the block";
    // A dropped block is silent for its whole time: nothing ramps into it or out of it.
    const bool dropped = b.importance.value_or(10) < t.params.importance_threshold;
    const bool continues = have_previous && std::abs(start - previous_end) <= kSameTime && !dropped && !previous_dropped;
    if (continues && length > 0 && std::isfinite(length)) {
      const double ramp_end = std::min(start + length, end);
      track.pieces.push_back({start, ramp_end, previous, g});
      if (ramp_end < end) track.pieces.push_back({ramp_end, end, g, g});
      track.edges.push_back(ramp_end);
    } else {
      track.pieces.push_back({start, end, g, g});
      // A jump: hold the old gains up to just before the edge.
      if (start - kJumpLead > 0) track.edges.push_back(start - kJumpLead);
    }
    track.edges.push_back(start);
    if (std::isfinite(end)) {
      track.edges.push_back(end);
      const bool followed = k + 1 < blocks.size() && std::abs(blocks[k + 1]->rtime.value_or(0) - end) <= kSameTime;
      if (!followed) track.edges.push_back(end - kJumpLead);
    }
    previous_end = end;
    previous_dropped = dropped;
    previous = g;
    previous_block = ob;
    have_previous = true;
    if (!std::isfinite(end) && k + 1 < blocks.size()) return where + ": is followed by another block but has no duration";
  }
  return track;
}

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
    if (std::isfinite(t) && t >= 0 && (unique.empty() || t > unique.back() + kSameTime)) unique.push_back(t);
  // Bound the memory of very dense, unaligned masters: keep at most one keyframe per slice.
  if (unique.size() > kMaxKeyframes) {
    const double slice = (unique.back() - unique.front()) / double(kMaxKeyframes - 1);
    std::vector<double> thinned;
    for (double t : unique)
      if (thinned.empty() || t >= thinned.back() + slice || t == unique.back()) thinned.push_back(t);
    unique = std::move(thinned);
  }

  const size_t row_len = size_t(channel_count) * kSlotCount;
  std::vector<float> static_part(row_len, 0.0f);
  for (const BedRouteList& bed : beds)
    if (bed.track_index >= 1 && bed.track_index <= channel_count) add_routes(static_part, bed.track_index - 1, bed.routes);

  Schedule schedule;
  std::vector<double> kept_times;
  std::vector<float> kept;
  std::vector<float> prev(row_len), cur(row_len), next(row_len);
  auto matrix_at = [&](double t, std::vector<float>& m) {
    m = static_part;
    for (Track& track : tracks) track.add_at(t, &m[size_t(track.row) * kSlotCount]);
  };
  const size_t n = unique.size();
  matrix_at(unique[0], cur);
  if (n > 1) matrix_at(unique[1], next);
  for (size_t k = 0; k < n; ++k) {
    const bool interior = n > 2 && k > 0 && k + 1 < n;
    if (!(interior && cur == prev && cur == next)) {
      kept_times.push_back(unique[k]);
      kept.insert(kept.end(), cur.begin(), cur.end());
    }
    std::swap(prev, cur);
    std::swap(cur, next);
    if (k + 2 < n) matrix_at(unique[k + 2], next);
  }
  schedule.is_dynamic = kept_times.size() >= 2;
  if (schedule.is_dynamic) {
    schedule.times = std::move(kept_times);
    schedule.matrices = std::move(kept);
  } else {
    schedule.matrices = std::move(kept);  // the one matrix: callers use it as the static plan
    schedule.matrices.resize(row_len);
  }

  // Positions for the 3D view, as the seed reports them.
  std::vector<std::vector<ObjectKeyframe>> keys;
  for (const Trajectory& t : objects) keys.push_back(object_keyframes(t));
  const std::vector<double> visual_times = schedule.is_dynamic ? schedule.times : std::vector<double>{0.0};
  for (double t : visual_times)
    for (const auto& k : keys) {
      const Position p = object_state(k, t).position;
      schedule.positions.insert(schedule.positions.end(), {p.x, p.y, p.z});
    }
  return schedule;
}

}  // namespace vemra::adm
