#include "vemra-engine/src/adm/schedule.h"

#include <algorithm>
#include <cmath>

namespace vemra::adm {

namespace {

bool normal_positive(double v) { return std::isnormal(v) && v > 0; }

Position lerp(const Position& a, const Position& b, double f) {
  return {float(a.x + (b.x - a.x) * f), float(a.y + (b.y - a.y) * f), float(a.z + (b.z - a.z) * f)};
}

bool moved(const Position& a, const Position& b) {
  return std::fabs(a.x - b.x) > 1e-6f || std::fabs(a.y - b.y) > 1e-6f || std::fabs(a.z - b.z) > 1e-6f;
}

}  // namespace

std::vector<ObjectKeyframe> object_keyframes(const Trajectory& t) {
  std::vector<ObjectKeyframe> keys;
  if (t.blocks.empty()) {
    keys.push_back({BlockRenderMeta{}, 0.0, t.position, t.gain});
    return keys;
  }
  std::vector<const AdmBlock*> blocks;
  blocks.reserve(t.blocks.size());
  for (const AdmBlock& b : t.blocks) blocks.push_back(&b);
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const AdmBlock* a, const AdmBlock* b) { return a->rtime.value_or(0) < b->rtime.value_or(0); });

  keys.reserve(blocks.size() * 2);
  Position prev_pos = blocks[0]->position.value_or(t.position);
  float prev_gain = blocks[0]->gain.value_or(t.gain);
  keys.push_back({block_render_meta(*blocks[0]), 0.0, prev_pos, prev_gain});
  for (size_t i = 1; i < blocks.size(); ++i) {
    const AdmBlock& b = *blocks[i];
    const BlockRenderMeta meta = block_render_meta(b);
    const Position new_pos = b.position.value_or(prev_pos);
    const float new_gain = b.gain.value_or(prev_gain);
    const double start = b.rtime.value_or(0);
    if (b.jump_position && b.interpolation_length.value_or(0) > 1e-9) {
      keys.push_back({meta, start, prev_pos, prev_gain});
      keys.push_back({meta, start + *b.interpolation_length, new_pos, new_gain});
    } else if (b.jump_position) {
      keys.push_back({meta, std::max(start - 1e-6, 0.0), prev_pos, prev_gain});
      keys.push_back({meta, start, new_pos, new_gain});
    } else {
      const double duration = b.duration.value_or(0);
      keys.push_back({meta, start, prev_pos, prev_gain});
      keys.push_back({meta, duration > 1e-9 ? start + duration : start, new_pos, new_gain});
    }
    prev_pos = new_pos;
    prev_gain = new_gain;
  }
  std::stable_sort(keys.begin(), keys.end(), [](const ObjectKeyframe& a, const ObjectKeyframe& b) { return a.time < b.time; });
  return keys;
}

ObjectState object_state(const std::vector<ObjectKeyframe>& keys, double t) {
  if (keys.empty()) return {};
  if (t <= keys.front().time) return {keys.front().position, keys.front().gain, &keys.front().meta};
  if (t >= keys.back().time) return {keys.back().position, keys.back().gain, &keys.back().meta};
  const size_t k = size_t(std::lower_bound(keys.begin(), keys.end(), t,
                                           [](const ObjectKeyframe& key, double v) { return key.time < v; }) -
                          keys.begin());
  const ObjectKeyframe& a = keys[k - 1];
  const ObjectKeyframe& b = keys[k];
  const double f = std::clamp((t - a.time) / std::max(b.time - a.time, 1e-9), 0.0, 1.0);
  return {lerp(a.position, b.position, f), float(a.gain + (b.gain - a.gain) * f), &a.meta};
}

std::vector<double> subdivide_pass(const std::vector<double>& times,
                                   const std::vector<std::vector<ObjectKeyframe>>& objects, double step) {
  std::vector<double> out;
  if (times.empty()) return out;
  out.push_back(times[0]);
  for (size_t i = 1; i < times.size(); ++i) {
    const double a = times[i - 1], e = times[i];
    const bool moving = std::any_of(objects.begin(), objects.end(), [&](const std::vector<ObjectKeyframe>& keys) {
      return moved(object_state(keys, a).position, object_state(keys, e).position);
    });
    if (moving && normal_positive(step) && std::isfinite(a) && std::isfinite(e) && step < e - a) {
      for (size_t k = 1;; ++k) {
        const double t = a + double(k) * step;
        if (!(t < e - 1e-9) || out.size() >= kMaxSubdividedTimes) break;
        out.push_back(t);
      }
    }
    out.push_back(e);
  }
  return out;
}

Schedule build_schedule(const std::vector<BedRouteList>& beds, const std::vector<Trajectory>& trajectories,
                        uint32_t channel_count) {
  std::vector<std::vector<ObjectKeyframe>> objects;
  objects.reserve(trajectories.size());
  for (const Trajectory& t : trajectories) objects.push_back(object_keyframes(t));

  std::vector<double> all;
  for (const auto& keys : objects)
    for (const auto& k : keys) all.push_back(k.time);
  std::sort(all.begin(), all.end());
  std::vector<double> times;
  for (double t : all)
    if (times.empty() || t > times.back() + 1e-9) times.push_back(t);
  if (times.empty()) times.push_back(0.0);

  if (times.size() >= 2 && times.size() < kMaxKeyframes) {
    double step = 0.05;
    std::vector<double> refined = subdivide_pass(times, objects, step);
    for (int retry = 0; refined.size() > kMaxKeyframes && retry < 8; ++retry) {
      step *= double(refined.size()) / double(kMaxKeyframes) * 1.2;
      if (!normal_positive(step)) break;
      refined = subdivide_pass(times, objects, step);
    }
    if (refined.size() <= kMaxKeyframes) times = std::move(refined);
  }

  const size_t row_len = size_t(channel_count) * kSlotCount;
  auto matrix_at = [&](double t, std::vector<float>& m) {
    std::fill(m.begin(), m.end(), 0.0f);
    for (const BedRouteList& bed : beds)
      if (bed.track_index >= 1 && bed.track_index <= channel_count) add_routes(m, bed.track_index - 1, bed.routes);
    for (size_t j = 0; j < trajectories.size(); ++j) {
      const uint32_t track = trajectories[j].track_index;
      if (track < 1 || track > channel_count) continue;
      ObjectState s = object_state(objects[j], t);
      add_routes(m, track - 1, object_routes_with_meta(s.position, *s.meta, s.gain));
    }
  };

  // A sliding window of three matrices: an interior keyframe whose matrix equals both
  // (unpruned) neighbours is dropped, so a static stretch costs two keyframes.
  Schedule schedule;
  std::vector<double> kept_times;
  std::vector<float> kept_matrices;
  std::vector<float> prev(row_len), cur(row_len), next(row_len);
  const size_t n = times.size();
  matrix_at(times[0], cur);
  if (n > 1) matrix_at(times[1], next);
  for (size_t k = 0; k < n; ++k) {
    const bool interior = n > 2 && k > 0 && k + 1 < n;
    const bool redundant = interior && cur == prev && cur == next;
    if (!redundant) {
      kept_times.push_back(times[k]);
      kept_matrices.insert(kept_matrices.end(), cur.begin(), cur.end());
    }
    std::swap(prev, cur);
    std::swap(cur, next);
    if (k + 2 < n) matrix_at(times[k + 2], next);
  }
  schedule.is_dynamic = kept_times.size() >= 2;
  if (schedule.is_dynamic) {
    schedule.times = std::move(kept_times);
    schedule.matrices = std::move(kept_matrices);
  }
  const std::vector<double> visual_times = schedule.is_dynamic ? schedule.times : std::vector<double>{0.0};
  schedule.positions.reserve(visual_times.size() * objects.size() * 3);
  for (double t : visual_times) {
    for (const auto& keys : objects) {
      Position p = object_state(keys, t).position;
      schedule.positions.insert(schedule.positions.end(), {p.x, p.y, p.z});
    }
  }
  return schedule;
}

}  // namespace vemra::adm
