// engine2_RenderCallback: ring → plan → taps → mutes → render mode → gain/limiter → channel
// test → device. Runs on the output's real-time thread: no locks, no allocation, no blocking.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "native/engine/context.h"
#include "native/engine/diffuse_path.h"

using namespace vemra::engine;

namespace {

constexpr float kH = 0.7071068f;
constexpr float ENGINE2_DOWNMIX_LO[12] = {1, 0, kH, 0, kH, 0, kH, 0, kH, 0, kH, 0};
constexpr float ENGINE2_DOWNMIX_RO[12] = {0, 1, kH, 0, 0, kH, 0, kH, 0, kH, 0, kH};

constexpr float kLimitThreshold = 0.99f;
constexpr float kLimitKnee = 0.00999999f;
// In float arithmetic the curve rounds to exactly 1.0 for large inputs; keep it below.
constexpr float kLimitCeiling = 0.99999994f;

// Per-channel sums over frames, accumulated channel-wise so the loop vectorises without
// reordering any channel's sum.
template <uint32_t kWidth>
void meter_sums(const float* x, uint32_t width, uint32_t frames, float* sum, float* pk) {
  const uint32_t w = kWidth ? kWidth : width;
  for (uint32_t k = 0; k < frames; ++k) {
    const float* f = x + size_t(k) * w;
    for (uint32_t ch = 0; ch < w; ++ch) {
      sum[ch] += f[ch] * f[ch];
      pk[ch] = std::max(pk[ch], std::fabs(f[ch]));
    }
  }
}

void update_meters(Atmos2Context* c, const float* x, uint32_t width, uint32_t frames) {
  float sum[12] = {}, pk[12] = {};
  if (width == 12)
    meter_sums<12>(x, width, frames, sum, pk);
  else if (width == 2)
    meter_sums<2>(x, width, frames, sum, pk);
  else
    meter_sums<0>(x, width, frames, sum, pk);
  for (uint32_t ch = 0; ch < 12; ++ch) {
    const bool used = ch < width;
    c->rms[ch].store(used ? std::sqrt(sum[ch] / float(frames)) : 0.0f, std::memory_order_relaxed);
    c->peak[ch].store(used ? pk[ch] : 0.0f, std::memory_order_relaxed);
  }
  c->meter_channels.store(int32_t(width), std::memory_order_relaxed);
  c->meter_sequence.fetch_add(1, std::memory_order_release);
}

void apply_mutes(const Atmos2Context* c, float* x, uint32_t width, uint32_t frames) {
  const uint32_t mask = c->mute_mask.load(std::memory_order_relaxed);
  if (!mask) return;
  for (uint32_t ch = 0; ch < width; ++ch) {
    if (!(mask & (1u << (ch % 32)))) continue;
    for (uint32_t k = 0; k < frames; ++k) x[size_t(k) * width + ch] = 0.0f;
  }
}

void stereo_downmix(const Atmos2Context* c, const float* x, uint32_t width, uint32_t frames, uint32_t n,
                    float* out) {
  const float lfe = c->lfe_gain;
  for (uint32_t k = 0; k < frames; ++k) {
    const float* f = x + size_t(k) * width;
    float l = 0.0f, r = 0.0f;
    for (uint32_t ch = 0; ch < width; ++ch) {
      l += ENGINE2_DOWNMIX_LO[ch] * f[ch];
      r += ENGINE2_DOWNMIX_RO[ch] * f[ch];
    }
    if (width > 3) {
      l += f[3] * lfe;
      r += f[3] * lfe;
    }
    out[2 * k] = l;
    out[2 * k + 1] = r;
  }
  std::memset(out + size_t(frames) * 2, 0, size_t(n - frames) * 2 * sizeof(float));
}

void mono_to_both(const float* x, uint32_t frames, uint32_t n, float* out) {
  for (uint32_t k = 0; k < frames; ++k) out[2 * k] = out[2 * k + 1] = x[k];
  std::memset(out + size_t(frames) * 2, 0, size_t(n - frames) * 2 * sizeof(float));
}

// The binaural call site: the renderer sees the bed with a silent LFE; the LFE goes to both
// ears at the LFE gain. False when the renderer did not render this block.
bool spatial_render(Atmos2Context* c, SpatialRenderer* s, const float* x, uint32_t frames, uint32_t n,
                    float* out) {
  float* planar = c->spatial_in.data();
  const float* bed[12];
  for (uint32_t ch = 0; ch < 12; ++ch) {
    float* p = planar + size_t(ch) * kMaxSliceFrames;
    bed[ch] = p;
    if (ch == 3) {
      std::memset(p, 0, frames * sizeof(float));
      continue;
    }
    for (uint32_t k = 0; k < frames; ++k) p[k] = x[size_t(k) * 12 + ch];
  }
  float* left = c->spatial_out.data();
  float* right = left + kMaxSliceFrames;
  if (!s->render(bed, frames, left, right)) return false;
  for (uint32_t k = 0; k < frames; ++k) {
    const float lfe = x[size_t(k) * 12 + 3] * c->lfe_gain;
    out[2 * k] = lfe + left[k];
    out[2 * k + 1] = lfe + right[k];
  }
  std::memset(out + size_t(frames) * 2, 0, size_t(n - frames) * 2 * sizeof(float));
  return true;
}

float limit(float s) {
  const float a = std::fabs(s);
  if (a <= kLimitThreshold) return s;
  const float y = std::min(kLimitThreshold + kLimitKnee * std::tanh((a - kLimitThreshold) / kLimitKnee), kLimitCeiling);
  return std::copysign(y, s);
}

// Gain first (vectorised, tracking each channel's largest magnitude), then the limiter only
// where something passed its threshold.
uint32_t gain_limit_clip(const Atmos2Context* c, float* x, uint32_t width, uint32_t frames) {
  float trim = c->trim.load(std::memory_order_relaxed);
  float vol = c->volume.load(std::memory_order_relaxed);
  if (!std::isfinite(trim)) trim = 1.0f;
  if (!std::isfinite(vol)) vol = 1.0f;
  const float g = trim * vol;
  const uint32_t chans = std::min<uint32_t>(width, 12);
  float top[12] = {};
  for (uint32_t k = 0; k < frames; ++k) {
    float* f = x + size_t(k) * width;
    for (uint32_t ch = 0; ch < chans; ++ch) {
      f[ch] *= g;
      top[ch] = std::max(top[ch], std::fabs(f[ch]));
    }
  }
  uint32_t flags = 0;
  bool over = false;
  for (uint32_t ch = 0; ch < chans; ++ch) {
    if (top[ch] >= 1.0f) flags |= 1u << ch;
    if (top[ch] > kLimitThreshold) over = true;
  }
  if (over && c->limiter.load(std::memory_order_relaxed)) {
    for (uint32_t k = 0; k < frames; ++k) {
      float* f = x + size_t(k) * width;
      for (uint32_t ch = 0; ch < chans; ++ch) f[ch] = limit(f[ch]);
    }
  }
  return flags;
}

void channel_test(Atmos2Context* c, int32_t slot, float* x, uint32_t width, uint32_t n) {
  if (slot != c->last_test_slot) {
    c->noise_state = kNoiseSeed;
    c->ramp_counter = 0;
    std::fill(std::begin(c->pink), std::end(c->pink), 0.0);
    c->last_test_slot = slot;
  }
  uint32_t ramp = c->sample_rate > 0 ? uint32_t(c->sample_rate / 200.0) : 240;
  ramp = std::max<uint32_t>(ramp, 1);
  uint64_t s = c->noise_state;
  uint32_t counter = c->ramp_counter;
  double b0 = c->pink[0], b1 = c->pink[1], b2 = c->pink[2], b3 = c->pink[3], b4 = c->pink[4], b5 = c->pink[5],
         b6 = c->pink[6];
  const uint32_t chans = std::min<uint32_t>(width, 32);
  for (uint32_t k = 0; k < n; ++k) {
    double r = 1.0;
    if (counter < ramp) {
      ++counter;
      r = std::min(1.0, double(counter) / double(ramp));
    }
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    const double white = double(int64_t(s * 0x2545F4914F6CDD1Dull)) / 9223372036854775808.0;
    b0 = 0.99886 * b0 + white * 0.0555179;
    b1 = 0.99332 * b1 + white * 0.0750759;
    b2 = 0.96900 * b2 + white * 0.1538520;
    b3 = 0.86650 * b3 + white * 0.3104856;
    b4 = 0.55000 * b4 + white * 0.5329522;
    b5 = -0.7616 * b5 - white * 0.0168980;
    const double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362;
    b6 = white * 0.115926;
    const float v = float(r * (pink * 0.06));
    float* f = x + size_t(k) * width;
    for (uint32_t ch = 0; ch < chans; ++ch) f[ch] = int32_t(ch) == slot ? v : 0.0f;
  }
  c->noise_state = s;
  c->ramp_counter = counter;
  c->pink[0] = b0; c->pink[1] = b1; c->pink[2] = b2; c->pink[3] = b3;
  c->pink[4] = b4; c->pink[5] = b5; c->pink[6] = b6;
}

void copy_to_device(const float* x, uint32_t width, uint32_t n_in, uint32_t n, Engine2BufferList* list) {
  if (list->count == 1) {
    Engine2Buffer& b = list->buffers[0];
    if (!b.data) return;
    const uint32_t ch = b.channels ? b.channels : width;
    const uint32_t frames = std::min({b.bytes / (ch * 4), n_in, n});
    if (ch == width) {
      std::memcpy(b.data, x, size_t(frames) * width * sizeof(float));
    } else {
      const uint32_t common = std::min(ch, width);
      for (uint32_t k = 0; k < frames; ++k) {
        float* o = b.data + size_t(k) * ch;
        std::memcpy(o, x + size_t(k) * width, common * sizeof(float));
        std::fill(o + common, o + ch, 0.0f);
      }
    }
    const size_t used = size_t(frames) * ch * sizeof(float);
    if (b.bytes > used) std::memset(reinterpret_cast<char*>(b.data) + used, 0, b.bytes - used);
    return;
  }
  for (uint32_t i = 0; i < list->count; ++i) {
    Engine2Buffer& b = list->buffers[i];
    if (!b.data) continue;
    uint32_t frames = 0;
    if (i < width) {
      frames = std::min({b.bytes / 4, n_in, n});
      for (uint32_t k = 0; k < frames; ++k) b.data[k] = x[size_t(k) * width + i];
    }
    const size_t used = size_t(frames) * sizeof(float);
    if (b.bytes > used) std::memset(reinterpret_cast<char*>(b.data) + used, 0, b.bytes - used);
  }
}

void zero_device(Engine2BufferList* list) {
  for (uint32_t i = 0; i < list->count; ++i)
    if (list->buffers[i].data) std::memset(list->buffers[i].data, 0, list->buffers[i].bytes);
}

// The plan one span of a slice is rendered with: the context's own, or a plan record of track B
// or of the track seam. Its schedule runs at (position + offset) / rate.
struct PlanChoice {
  const RenderPlan* plan = nullptr;
  vemra::compare::PlanRecord* record = nullptr;
  int64_t offset = 0;
};

// Renders `frames` frames of `in` (W wide) that play at position `pos` into out (frames × 12).
// False when the plan has nothing that fits W.
bool render_with(Atmos2Context* c, const PlanChoice& p, const float* in, uint32_t W, uint32_t frames, uint64_t pos,
                 float* out) {
  const double rate = c->sample_rate;
  const int64_t at = std::max<int64_t>(0, int64_t(pos) + p.offset);
  if (auto* r = p.record) {
    if (r->has_schedule() && r->schedule_channels == W && !r->work0.empty() && !r->work1.empty() && rate > 0) {
      const ScheduleView v{r->times.data(), r->matrices.data(), r->keyframes, r->schedule_channels,
                           r->work0.data(),  r->work1.data()};
      render_schedule(v, in, frames, at, rate, out);
      return true;
    }
    if (!r->matrix.empty() && r->channels == W) {
      render_static(r->matrix.data(), W, in, frames, out);
      return true;
    }
    return false;
  }
  if (!p.plan) return false;
  Schedule* s = p.plan->schedule.get();
  if (s && s->keyframes >= 2 && !s->work0.empty() && !s->work1.empty() && s->channels == W && rate > 0) {
    render_schedule(*s, in, frames, at, rate, out);
    return true;
  }
  if (p.plan->matrix && p.plan->matrix->channels == W) {
    render_static(*p.plan->matrix, in, frames, out);
    return true;
  }
  return false;
}

// The decorrelated share of the context's own plan over its first `frames` frames, read ahead
// from the ring up to the next file's first frame.
void add_diffuse(Atmos2Context* c, const RenderPlan* plan, const float* in, uint32_t W, uint32_t frames, uint64_t pos,
                 float* bus) {
  DiffusePath* d = plan ? plan->diffuse.get() : nullptr;
  const double rate = c->sample_rate;
  if (!d || frames == 0 || d->channels() != W || !(rate > 0)) return;
  // The schedule's gains when the schedule is what plays the plan (as render_with chooses).
  const Schedule* s = plan->schedule.get();
  ScheduleView view;
  const ScheduleView* playing = nullptr;
  if (s && s->keyframes >= 2 && !s->work0.empty() && !s->work1.empty() && s->channels == W) {
    view = {s->times.data(), s->matrices.data(), s->keyframes, s->channels,
            plan->schedule->work0.data(), plan->schedule->work1.data()};
    playing = &view;
  }
  if (!d->needed(playing, pos, int64_t(pos), frames, rate)) return;
  uint32_t limit = kDiffuseLead;
  const uint64_t next = pos + frames;
  if (auto seam = c->seam.plan_at(next + kDiffuseLead - 1); seam.plan)
    limit = seam.frame > next ? uint32_t(std::min<uint64_t>(limit, seam.frame - next)) : 0;
  const uint32_t ahead = c->ring.peek_into(d->lookahead(), limit, W);
  d->render(playing, in, frames, ahead, pos, int64_t(pos), rate, bus);
}

// A span no plan rendered, placed on the bed as it is (first channels kept).
void pass_to_bed(const float* in, uint32_t W, uint32_t frames, float* out) {
  const uint32_t common = std::min(W, kBedChannels);
  for (uint32_t k = 0; k < frames; ++k) {
    std::memcpy(out + size_t(k) * kBedChannels, in + size_t(k) * W, common * sizeof(float));
    std::fill(out + size_t(k) * kBedChannels + common, out + size_t(k + 1) * kBedChannels, 0.0f);
  }
}

}  // namespace

int32_t engine2_RenderCallback(void* context, uint32_t*, uint64_t, uint32_t, uint32_t n_in,
                               Engine2BufferList* list) {
  auto* c = static_cast<Atmos2Context*>(context);
  if (n_in == 0 || !c || !list) return 0;
  // Everything the control side may retire is read inside this scope only.
  vemra::rt::CallbackEpoch::Scope scope(c->epoch);

  // 2. Slice and ring width.
  const uint32_t n = std::min(n_in, kMaxSliceFrames);
  uint32_t W = std::min(c->ring_channels, kMaxSourceChannels);
  if (W == 0) W = c->source_channels ? c->source_channels : 2;
  if (c->ring_scratch.empty() || !c->ring.allocated()) {
    zero_device(list);
    return 0;
  }
  const uint32_t E = c->engine_channels();

  // 3. Decoded frames (left untouched while the channel test runs paused).
  float* scratch = c->ring_scratch.data();
  const bool playing = c->playing.load(std::memory_order_acquire);
  const int32_t slot = c->test_slot.load(std::memory_order_acquire);
  uint32_t taken = 0;
  if (slot == -1 || playing) taken = c->ring.read_into(scratch, n, W);
  std::memset(scratch + size_t(taken) * W, 0, size_t(n - taken) * W * sizeof(float));

  // 4. Track B, read in lock-step with A whether heard or not. When heard it replaces A's
  // frames (A's are consumed all the same, so both stay on one timeline).
  const uint64_t pos = c->position_frames.load(std::memory_order_relaxed);
  bool b_heard = false;
  if (const float* b = c->compare.read_slice(pos, taken, n, W); b && c->compare.b_audible()) {
    std::memcpy(scratch, b, size_t(n) * W * sizeof(float));
    b_heard = true;
  }

  // 5. Render plan: B's own (on B's timeline), else A's; a seam plan takes over at the exact
  // frame where the next file begins, which may fall inside this slice.
  float* work = scratch;
  uint32_t width = W;
  bool rendered = false;
  if (!c->bus12.empty()) {
    float* bus = c->bus12.data();
    if (b_heard) {
      if (auto* plan = c->compare.plan()) {
        const uint64_t seam = c->seam.seam_offset();
        const uint64_t file_pos = seam <= pos ? pos - seam : pos;
        rendered = render_with(c, {nullptr, plan, c->compare.offset() - int64_t(pos - file_pos)}, scratch, W, n, pos,
                               bus);
      }
    } else {
      const PlanChoice own{c->plan.plan()};
      PlanChoice next;
      uint32_t split = n;  // frames before the seam plan applies
      if (auto s = c->seam.plan_at(pos + n - 1); s.plan) {
        next = {nullptr, s.plan, -int64_t(s.frame)};
        split = s.frame > pos ? uint32_t(s.frame - pos) : 0;
      }
      const bool first = split > 0 && render_with(c, own, scratch, W, split, pos, bus);
      if (first) add_diffuse(c, own.plan, scratch, W, std::min(split, taken), pos, bus);
      const bool second = split < n && render_with(c, next, scratch + size_t(split) * W, W, n - split, pos + split,
                                                   bus + size_t(split) * kBedChannels);
      rendered = first || second;
      if (rendered && split > 0 && !first) pass_to_bed(scratch, W, split, bus);
      if (rendered && split < n && !second)
        pass_to_bed(scratch + size_t(split) * W, W, n - split, bus + size_t(split) * kBedChannels);
    }
    if (rendered) {
      work = bus;
      width = kBedChannels;
    }
  }

  // 6. Unrendered: narrow (or widen) to the engine channel count.
  if (!rendered && W != E && !c->bus12.empty()) {
    float* out = c->bus12.data();
    const uint32_t common = std::min(W, E);
    for (uint32_t k = 0; k < n; ++k) {
      std::memcpy(out + size_t(k) * E, scratch + size_t(k) * W, common * sizeof(float));
      std::fill(out + size_t(k) * E + common, out + size_t(k + 1) * E, 0.0f);
    }
    work = out;
    width = E;
  }

  // 7–12. Taps and output stage over the frames actually taken.
  if (taken > 0) {
    update_meters(c, work, width, taken);
    if (c->lufs.allocated() && c->lufs.width() == width) {
      uint32_t dropped = c->lufs.write_overwriting(work, taken, width);
      if (dropped) c->lufs_dropped.fetch_add(dropped, std::memory_order_relaxed);
    }
    if (width > 1 && c->analysis.ring.allocated()) c->analysis.push(work, taken, width);

    apply_mutes(c, work, width, taken);

    const uint32_t mode = c->render_mode.load(std::memory_order_acquire);
    bool stereo_done = false;
    if ((mode == 1 || mode == 2) && width == 12) {
      SpatialRenderer* s = c->spatial.load(std::memory_order_acquire);
      if (s && !c->spatial_in.empty() && spatial_render(c, s, work, taken, n, c->stereo.data()))
        stereo_done = true;
    }
    if (!stereo_done && mode != 0 && width > 1) {
      stereo_downmix(c, work, width, taken, n, c->stereo.data());
      stereo_done = true;
    }
    if (!stereo_done && mode != 0 && width == 1) {
      // Mono is heard as it is, on both sides: as a two-channel file with equal channels.
      mono_to_both(work, taken, n, c->stereo.data());
      stereo_done = true;
    }
    if (stereo_done) {
      work = c->stereo.data();
      width = 2;
    }

    const uint32_t flags = gain_limit_clip(c, work, width, taken);
    if (flags) c->clip_flags.fetch_or(flags, std::memory_order_release);
    const uint64_t advanced = c->position_frames.fetch_add(taken, std::memory_order_release) + taken;
    c->seam.after_advance(advanced);
  }

  // 13. Channel test replaces the programme.
  if (slot >= 0) {
    channel_test(c, slot, work, width, n);
  } else if (c->last_test_slot != -1 || c->ramp_counter != 0) {
    c->last_test_slot = -1;
    c->ramp_counter = 0;
  }

  // 14. Device buffers.
  copy_to_device(work, width, n_in, n, list);
  return 0;
}

namespace vemra::engine {

// Adapter from the output unit's planar buffer list.
int engine2_output_callback(void* user, uint64_t timestamp_ns, output::BufferList& out) {
  constexpr uint32_t kMaxBuffers = 64;
  Engine2Buffer buffers[kMaxBuffers];
  const uint32_t count = std::min(out.count, kMaxBuffers);
  for (uint32_t i = 0; i < count; ++i) {
    buffers[i].channels = 1;
    buffers[i].bytes = out.frames * 4;
    buffers[i].data = out.buffers[i];
  }
  for (uint32_t i = count; i < out.count; ++i)
    if (out.buffers[i]) std::memset(out.buffers[i], 0, size_t(out.frames) * 4);
  Engine2BufferList list{count, buffers};
  uint32_t flags = 0;
  return engine2_RenderCallback(user, &flags, timestamp_ns, 0, out.frames, &list);
}

}  // namespace vemra::engine
