// What the callback consumes: render plans, output stage, channel test and render mode.
#include <algorithm>
#include <cmath>
#include <new>

#include "native/engine/context.h"
#include "native/engine/diffuse_path.h"

using namespace vemra;
using namespace vemra::engine;

namespace {

std::atomic<SpatialRendererFactory> g_spatial_factory{nullptr};

// With output_lock held: makes the plan and everything derived from its width current.
void install_plan(Atmos2Context* c, std::unique_ptr<RenderPlan> next) {
  c->lookahead_frames.store(next->diffuse ? kDiffuseLead : 0, std::memory_order_release);
  auto old = c->plan.exchange(std::move(next));
  c->plan_installed.store(true, std::memory_order_release);
  c->lufs.set_width(kBedChannels);
  c->meter_channels.store(int32_t(kBedChannels));
  old.reset();  // the callback has moved on
}

int set_stream_channels(Atmos2Context* c, uint32_t channels) {
  if (!c->output_unit) {
    c->client_channels.store(channels);
    return 0;
  }
  int st = engine2_reconfigure_output_unit(c, [&] {
    return c->output_unit->set_stream_format({c->sample_rate > 0 ? c->sample_rate : 48000, channels});
  });
  if (st == 0) c->client_channels.store(channels);
  return st;
}

// A schedule copied from the caller's arrays, with its callback scratch sized. Throws bad_alloc.
std::shared_ptr<Schedule> copy_schedule(const double* times, const float* matrices, uint32_t keyframes,
                                        uint32_t channels) {
  const size_t per = size_t(channels) * kBedChannels;
  auto s = std::make_shared<Schedule>();
  s->times.assign(times, times + keyframes);
  s->matrices.assign(matrices, matrices + per * keyframes);
  s->work0.assign(per, 0.0f);
  s->work1.assign(per, 0.0f);
  s->keyframes = keyframes;
  s->channels = channels;
  return s;
}

// The diffuse share copied from the caller's arrays; nothing when the arrays do not fit the
// schedule. Throws bad_alloc.
std::unique_ptr<DiffusePath> copy_diffuse(const float* gains, const float* matrices, uint32_t keyframes,
                                          const Schedule* schedule, uint32_t channels) {
  const size_t per = size_t(channels) * kBedChannels;
  auto made = DiffusePath::create(gains ? std::vector<float>(gains, gains + per) : std::vector<float>(),
                                  matrices ? std::vector<float>(matrices, matrices + per * keyframes)
                                           : std::vector<float>(),
                                  schedule, channels, kMaxSliceFrames);
  if (std::holds_alternative<const char*>(made)) return nullptr;
  return std::move(std::get<std::unique_ptr<DiffusePath>>(made));
}

}  // namespace

namespace vemra::engine {
void set_spatial_renderer_factory(SpatialRendererFactory f) { g_spatial_factory.store(f); }
SpatialRendererFactory spatial_renderer_factory() { return g_spatial_factory.load(); }
}  // namespace vemra::engine

extern "C" {

int32_t atmos2_set_render_matrix(Atmos2Context* c, const float* matrix, uint32_t channels, size_t len) {
  if (!c || !matrix || channels < 1 || channels > kMaxSourceChannels) return -1;
  if (len < size_t(channels) * kBedChannels) return -9;
  if (channels != c->ring_channels) return -3;
  std::shared_ptr<StaticMatrix> m;
  try {
    m = std::make_shared<StaticMatrix>();
    m->gains.assign(matrix, matrix + size_t(channels) * kBedChannels);
    m->channels = channels;
  } catch (const std::bad_alloc&) {
    return -4;
  }
  std::lock_guard<std::mutex> g(c->output_lock);
  if (c->playing.load()) return -2;
  auto next = std::make_unique<RenderPlan>();
  if (const RenderPlan* cur = c->plan.plan()) next->schedule = cur->schedule;
  next->matrix = std::move(m);
  install_plan(c, std::move(next));
  if (c->spatial.load())
    engine2_log("set_render_matrix installed under a live spatial mixer — input layout was declared before the "
                "matrix existed; rebuild the mixer (set_render_mode 0 then 1/2) or positions will be wrong");
  if (c->render_mode.load() == 0 && c->client_channels.load() != kBedChannels) set_stream_channels(c, kBedChannels);
  return 0;
}

int32_t atmos2_set_render_schedule(Atmos2Context* c, const double* times, const float* matrices, uint32_t keyframes,
                                   uint32_t channels, size_t times_len, size_t matrices_len) {
  if (!c || !times || !matrices || channels < 1 || channels > kMaxSourceChannels || keyframes < 2) return -1;
  const size_t per = size_t(channels) * kBedChannels;
  if (times_len < keyframes || matrices_len / per < keyframes) return -9;
  if (channels != c->ring_channels) return -3;
  std::shared_ptr<Schedule> s;
  try {
    s = copy_schedule(times, matrices, keyframes, channels);
  } catch (const std::bad_alloc&) {
    return -4;
  }
  std::lock_guard<std::mutex> g(c->output_lock);
  if (c->playing.load()) return -2;
  auto next = std::make_unique<RenderPlan>();
  if (const RenderPlan* cur = c->plan.plan()) next->matrix = cur->matrix;
  next->schedule = std::move(s);
  install_plan(c, std::move(next));
  if (c->spatial.load())
    engine2_log("set_render_schedule installed under a live spatial mixer — input layout was declared before the "
                "schedule existed; rebuild the mixer (set_render_mode 0 then 1/2) or positions will be wrong");
  return 0;
}

int32_t atmos2_replace_render_plan(Atmos2Context* c, const float* matrix, uint32_t channels, const double* times,
                                   const float* matrices, uint32_t keyframes, size_t matrix_len, size_t times_len,
                                   size_t matrices_len) {
  return atmos2_replace_render_plan_with_diffuse(c, matrix, channels, times, matrices, keyframes, matrix_len, times_len,
                                                 matrices_len, nullptr, nullptr, 0, 0);
}

int32_t atmos2_replace_render_plan_with_diffuse(Atmos2Context* c, const float* matrix, uint32_t channels,
                                                const double* times, const float* matrices, uint32_t keyframes,
                                                size_t matrix_len, size_t times_len, size_t matrices_len,
                                                const float* diffuse_gains, const float* diffuse_matrices,
                                                size_t diffuse_gains_len, size_t diffuse_matrices_len) {
  if (!c) return -1;
  const compare::PlanArrays arrays{matrix, channels, times, matrices, keyframes, matrix_len, times_len, matrices_len};
  if (int rc = compare::validate_plan_arrays(arrays)) return rc;
  const size_t per = size_t(channels) * kBedChannels;
  if (diffuse_matrices && keyframes < 2) return -1;
  if ((diffuse_gains && diffuse_gains_len < per) || (diffuse_matrices && diffuse_matrices_len / per < keyframes))
    return -9;
  if (channels != c->ring_channels) return -3;
  // Everything is built here, on the calling thread; the callback only sees a pointer change.
  auto next = std::make_unique<RenderPlan>();
  try {
    auto m = std::make_shared<StaticMatrix>();
    m->gains.assign(matrix, matrix + per);
    m->channels = channels;
    next->matrix = std::move(m);
    if (keyframes >= 2) next->schedule = copy_schedule(times, matrices, keyframes, channels);
    if (diffuse_gains || diffuse_matrices) {
      next->diffuse = copy_diffuse(diffuse_gains, diffuse_matrices, keyframes, next->schedule.get(), channels);
      if (!next->diffuse) return -3;
    }
  } catch (const std::bad_alloc&) {
    return -4;
  }
  std::lock_guard<std::mutex> g(c->output_lock);
  // Only a rendered file is re-planned: the bed width, meters and stream format stay as they are.
  if (!c->plan_installed.load(std::memory_order_acquire)) return -2;
  c->lookahead_frames.store(next->diffuse ? kDiffuseLead : 0, std::memory_order_release);
  auto old = c->plan.exchange(std::move(next));
  old.reset();  // the callback has moved on
  return 0;
}

int32_t atmos2_set_render_diffuse(Atmos2Context* c, const float* gains, const float* matrices, uint32_t keyframes,
                                  uint32_t channels, size_t gains_len, size_t matrices_len) {
  if (!c || (!gains && !matrices) || (matrices && keyframes < 2) || channels < 1 || channels > kMaxSourceChannels)
    return -1;
  const size_t per = size_t(channels) * kBedChannels;
  if ((gains && gains_len < per) || (matrices && matrices_len / per < keyframes)) return -9;
  if (channels != c->ring_channels) return -3;
  std::lock_guard<std::mutex> g(c->output_lock);
  if (c->playing.load()) return -2;
  const RenderPlan* cur = c->plan.plan();
  if (!cur) return -3;
  if (matrices && (!cur->schedule || cur->schedule->keyframes != keyframes || cur->schedule->channels != channels))
    return -3;
  std::unique_ptr<RenderPlan> next;
  try {
    auto diffuse = copy_diffuse(gains, matrices, keyframes, matrices ? cur->schedule.get() : nullptr, channels);
    if (!diffuse) return -3;
    next = std::make_unique<RenderPlan>();
    next->matrix = cur->matrix;
    next->schedule = cur->schedule;
    next->diffuse = std::move(diffuse);
  } catch (const std::bad_alloc&) {
    return -4;
  }
  install_plan(c, std::move(next));
  return 0;
}

void atmos2_set_channel_mutes(Atmos2Context* c, uint32_t mask) {
  if (c) c->mute_mask.store(mask);
}

void atmos2_set_output_trim(Atmos2Context* c, float gain) {
  if (!c) return;
  if (!std::isfinite(gain)) gain = 1.0f;
  c->trim.store(std::max(gain, 0.0f));
}

void atmos2_set_volume(Atmos2Context* c, float gain) {
  if (!c) return;
  if (!std::isfinite(gain)) gain = 1.0f;
  c->volume.store(std::clamp(gain, 0.0f, 1.0f));
}

void atmos2_set_output_limiter(Atmos2Context* c, int32_t enabled) {
  if (c) c->limiter.store(enabled != 0);
}

uint32_t atmos2_get_clip_flags(Atmos2Context* c) {
  return c ? c->clip_flags.exchange(0, std::memory_order_acq_rel) & 0xFFF : 0;
}

int32_t atmos2_channel_test_width(Atmos2Context* c) {
  if (!c) return -2;
  return c->render_mode.load() != 0 ? 2 : int32_t(c->engine_channels());
}

int32_t atmos2_get_channel_test(Atmos2Context* c) { return c ? c->test_slot.load() : -2; }

int32_t atmos2_set_channel_test(Atmos2Context* c, int32_t slot) {
  if (!c) return -2;
  if (slot < -1 || slot > 31) return -1;
  if (slot == -1) {
    std::lock_guard<std::mutex> g(c->output_lock);
    if (c->test_started_unit && !c->playing.load() && c->output_unit) {
      c->output_unit->stop();
      c->epoch.synchronize();
    }
    c->test_started_unit = false;
    c->test_slot.store(-1);
    return 0;
  }
  if (slot >= atmos2_channel_test_width(c)) return -2;
  std::lock_guard<std::mutex> g(c->output_lock);
  // Store the slot first: a callback started while paused must not consume the decode ring.
  c->test_slot.store(slot);
  if (c->output_unit && !c->offline && !c->playing.load() && !c->output_unit->running()) {
    if (c->output_unit->start() == 0) c->test_started_unit = true;
  }
  return 0;
}

int32_t atmos2_set_render_mode(Atmos2Context* c, uint32_t mode) {
  if (!c || mode > 3) return -1;
  std::lock_guard<std::mutex> g(c->output_lock);
  const uint32_t required = mode == 0 ? c->engine_channels() : 2;
  const uint32_t prev_channels = c->client_channels.load();
  const uint32_t prev_mode = c->render_mode.load();
  bool restart = false;
  if (mode == 1 || mode == 2) {
    if (c->playing.load() && c->output_unit) {
      c->output_unit->stop();
      restart = true;
    }
    if (c->test_started_unit && c->output_unit) c->output_unit->stop();
    c->epoch.synchronize();
    c->test_slot.store(-1);
    c->test_started_unit = false;
    // One call site for a binaural renderer; without one, these modes play the stereo downmix.
    if (!c->spatial_owner) {
      if (SpatialRendererFactory factory = spatial_renderer_factory()) {
        auto renderer = factory(c->sample_rate, kMaxSliceFrames);
        if (!renderer) {
          if (restart && c->output_unit->start() != 0) c->playing.store(false);
          return -7;
        }
        c->spatial_owner = std::move(renderer);
        c->spatial.store(c->spatial_owner.get(), std::memory_order_release);
      }
    }
  }
  c->render_mode.store(mode, std::memory_order_release);
  if (prev_channels == required) {
    if (restart && c->output_unit->start() != 0) c->playing.store(false);
    return 0;
  }
  int st = set_stream_channels(c, required);
  if (st != 0) {
    c->render_mode.store(prev_mode);
    int restore = prev_channels ? set_stream_channels(c, prev_channels) : 0;
    engine2_log("set_render_mode(%d) re-init failed (%d); rolled back to mode %d (restore init %d)", int(mode), st,
                int(prev_mode), restore);
    return -8;
  }
  return 0;
}

uint32_t atmos2_get_render_mode(Atmos2Context* c) { return c ? c->render_mode.load() : 0; }

int32_t atmos2_set_head_pose(Atmos2Context* c, float yaw, float pitch, float roll) {
  if (!c) return -1;
  const uint32_t mode = c->render_mode.load();
  SpatialRenderer* s = c->spatial.load(std::memory_order_acquire);
  if (!s || (mode != 1 && mode != 2)) return -2;
  s->set_head_pose(yaw, pitch, roll);
  return 0;
}

}  // extern "C"
