#include "vemra-engine/src/lufs/lufs_state.h"

#include "vemra-engine/src/lufs/gated_loudness.h"
#include "vemra-engine/src/lufs/k_weighting.h"
#include "vemra-engine/src/lufs/true_peak.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <thread>

namespace vemra::lufs {
namespace {

constexpr float kMinus3dB = 0.70794576f;

}  // namespace

std::optional<std::vector<float>> fold_to_51(const float* samples, size_t frames, uint32_t channels) {
  if (frames == 0 || channels < 6 || samples == nullptr) return std::nullopt;
  std::vector<float> out(frames * 6);
  auto at = [&](const float* frame, uint32_t src) { return src < channels ? frame[src] : 0.0f; };
  for (size_t f = 0; f < frames; ++f) {
    const float* in = samples + f * channels;
    float* o = out.data() + f * 6;
    o[0] = in[0];
    o[1] = in[1];
    o[2] = in[2];
    o[3] = in[3];
    o[4] = in[4] + at(in, 6) + kMinus3dB * at(in, 8) + kMinus3dB * at(in, 10);
    o[5] = in[5] + at(in, 7) + kMinus3dB * at(in, 9) + kMinus3dB * at(in, 11);
  }
  return out;
}

nlohmann::ordered_json to_json(const LufsSnapshot& s) {
  auto opt = [](const std::optional<double>& v) -> nlohmann::ordered_json {
    if (v && std::isfinite(*v)) return *v;
    return nullptr;
  };
  nlohmann::ordered_json j;
  j["available"] = s.available;
  j["sample_rate"] = s.sample_rate;
  j["channels"] = s.channels;
  j["dirty"] = s.dirty;
  j["dropped_frames"] = s.dropped_frames;
  j["integrated"] = opt(s.integrated);
  j["integrated_rerender_5_1"] = opt(s.integrated_rerender_5_1);
  j["short_term"] = opt(s.short_term);
  j["momentary"] = opt(s.momentary);
  j["loudness_range"] = opt(s.loudness_range);
  j["short_term_max"] = opt(s.short_term_max);
  j["momentary_max"] = opt(s.momentary_max);
  j["true_peak_db"] = opt(s.true_peak_db);
  auto per = nlohmann::ordered_json::array();
  for (const auto& v : s.true_peak_per_channel) per.push_back(opt(v));
  j["true_peak_per_channel"] = std::move(per);
  j["sample_peak_db"] = opt(s.sample_peak_db);
  j["integrated_all_channels"] = opt(s.integrated_all_channels);
  j["short_term_max_all_channels"] = opt(s.short_term_max_all_channels);
  j["momentary_max_all_channels"] = opt(s.momentary_max_all_channels);
  j["loudness_range_all_channels"] = opt(s.loudness_range_all_channels);
  return j;
}

// The meters of one measurement. The samples are K-weighted once (every channel plus the 5.1
// fold's surrounds, in 100 ms blocks); meter A, the all-channel figure and meter B are weighted
// sums of those blocks. The peak meters (the costly 4x interpolation) are split between this
// thread and a helper thread, which also runs while the K-weighting runs here.
struct LufsState::Meters {
  uint32_t channels = 0;
  uint32_t rate = 0;
  std::unique_ptr<KWeighting> k;
  ChannelWeights bed_w{}, all_w{};
  std::unique_ptr<GatedLoudness> a;    // meter A
  std::unique_ptr<GatedLoudness> all;  // every channel but the LFE
  std::unique_ptr<GatedLoudness> b;    // meter B, on the fold (integrated only is published)
  // Meter A's peaks: channels [0, split) on the helper thread, the rest here.
  uint32_t split = 0;
  std::unique_ptr<TruePeakMeter> peaks_helper, peaks_here;

  // Helper thread for the first peak meter.
  std::thread helper;
  std::mutex m;
  std::condition_variable cv;
  const float* job_samples = nullptr;
  size_t job_frames = 0;
  bool job_ready = false;
  bool job_done = false;
  bool quit = false;

  ~Meters() {
    if (helper.joinable()) {
      {
        std::lock_guard lk(m);
        quit = true;
      }
      cv.notify_all();
      helper.join();
    }
  }

  bool has_a() const { return static_cast<bool>(a); }

  const TruePeakMeter& peaks_of(uint32_t c) const { return c < split ? *peaks_helper : *peaks_here; }

  void helper_loop() {
    std::unique_lock lk(m);
    for (;;) {
      cv.wait(lk, [&] { return job_ready || quit; });
      if (quit) return;
      job_ready = false;
      const float* s = job_samples;
      size_t n = job_frames;
      lk.unlock();
      peaks_helper->add(s, n, channels, 0, split);
      lk.lock();
      job_done = true;
      cv.notify_all();
    }
  }

  void start_helper_job(const float* samples, size_t frames) {
    if (!helper.joinable()) helper = std::thread([this] { helper_loop(); });
    {
      std::lock_guard lk(m);
      job_samples = samples;
      job_frames = frames;
      job_done = false;
      job_ready = true;
    }
    cv.notify_all();
  }

  void wait_helper_job() {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return job_done; });
  }

  // Meter A, its peaks and the all-channel figure start over (format change or surround flip).
  void start_a(bool rear_first) {
    bed_w = bed_weights(channels, rear_first);
    all_w = all_channel_weights(channels, rear_first);
    a = std::make_unique<GatedLoudness>();
    all = std::make_unique<GatedLoudness>();
    // The interpolation costs the same per channel: about 60 % of the channels on the helper
    // balances the K-weighting done here.
    split = std::min(channels, (channels * 7 + 11) / 12);
    peaks_helper = std::make_unique<TruePeakMeter>(channels, rate);
    peaks_here = std::make_unique<TruePeakMeter>(channels, rate);
  }

  void drop_a() {
    a.reset();
    all.reset();
    peaks_helper.reset();
    peaks_here.reset();
  }

  void feed(const float* samples, size_t frames) {
    const bool fold = channels >= 6;
    if (fold && !b) b = std::make_unique<GatedLoudness>();
    const size_t bf = k->block_frames();
    k->add(samples, frames, [&](const BlockSums& sums) {
      a->add_block(block_energy(sums, bed_w, bf));
      all->add_block(block_energy(sums, all_w, bf));
      if (b) b->add_block(fold_block_energy(sums, bf));
    });
  }

  // Momentary and short-term before the first block closes: the open block over the window.
  std::optional<double> partial(const ChannelWeights& w, size_t window_blocks) const {
    return lufs_of_energy(block_energy(k->open_block(), w, k->block_frames() * window_blocks));
  }
};

LufsState::LufsState() { reset(); }
LufsState::~LufsState() = default;

void LufsState::reset() {
  std::lock_guard lk(mutex_);
  meters_.reset();
  a_channels_ = a_rate_ = b_basis_ = 0;
  short_term_max_.reset();
  momentary_max_.reset();
  surround_rear_first_ = false;
  dirty_ = false;
  dropped_ = 0;
  publish_pending_ = false;
  published_ = LufsSnapshot{};
}

void LufsState::mark_dirty() {
  std::lock_guard lk(mutex_);
  dirty_ = true;
  published_.dirty = true;
}

void LufsState::set_dropped(uint64_t count) {
  std::lock_guard lk(mutex_);
  dropped_ = count;
  published_.dropped_frames = count;
  if (count != 0) {
    dirty_ = true;
    published_.dirty = true;
  }
}

void LufsState::set_surround_rear_first(bool rear_first) {
  std::lock_guard lk(mutex_);
  if (rear_first == surround_rear_first_) return;
  surround_rear_first_ = rear_first;
  if (meters_ && meters_->has_a()) {
    drop_meter_a_locked();
    dirty_ = true;
    published_.dirty = true;
  }
}

void LufsState::drop_meter_a_locked() {
  // The last ingest's values stay published until the rebuilt meter has measured something.
  if (publish_pending_) publish_locked();
  if (meters_) meters_->drop_a();
  a_channels_ = 0;
  a_rate_ = 0;
}

bool LufsState::process_from_drain(DrainFn drain, void* context) {
  thread_local std::vector<float> scratch(size_t(kDrainFrames) * kMaxChannels, 0.0f);
  if (drain == nullptr) return false;
  uint32_t channels = 0, rate = 0;
  uint32_t frames = drain(context, scratch.data(), kDrainFrames, &channels, &rate);
  if (frames == 0 || channels == 0 || rate == 0) return false;
  frames = std::min(frames, kDrainFrames);
  return ingest(scratch.data(), frames, std::min(channels, kMaxChannels), rate);
}

bool LufsState::ingest(const float* samples, size_t frames, uint32_t channels, uint32_t rate) {
  if (samples == nullptr || channels == 0 || channels > kMaxChannels || rate == 0) return false;
  std::lock_guard lk(mutex_);
  if (!meters_) meters_ = std::make_unique<Meters>();
  Meters& m = *meters_;

  if (!m.has_a() || a_channels_ != channels || a_rate_ != rate) {
    const bool existed = m.has_a();
    if (existed) dirty_ = true;
    if (!m.k || m.channels != channels || m.rate != rate) {
      // A new signal: the filters and the fold's meter B start over too.
      m.k = std::make_unique<KWeighting>(channels, rate);
      m.b.reset();
      m.channels = channels;
      m.rate = rate;
    }
    m.start_a(surround_rear_first_);
    a_channels_ = channels;
    a_rate_ = rate;
    short_term_max_.reset();
    momentary_max_.reset();
  }
  b_basis_ = channels;

  // Small drains are not worth a hand-over to the helper thread.
  const bool parallel = frames >= 1024 && m.split > 0;
  if (parallel) m.start_helper_job(samples, frames);
  else m.peaks_helper->add(samples, frames, channels, 0, m.split);
  m.peaks_here->add(samples, frames, channels, m.split, channels - m.split);
  m.feed(samples, frames);
  if (m.a->momentary_max()) momentary_max_ = m.a->momentary_max();
  if (m.a->short_term_max()) short_term_max_ = m.a->short_term_max();
  if (parallel) m.wait_helper_job();
  publish_pending_ = true;
  return true;
}

void LufsState::publish_locked() {
  publish_pending_ = false;
  if (!meters_ || !meters_->has_a()) return;
  Meters& m = *meters_;
  LufsSnapshot s;
  s.integrated = m.a->integrated();
  if (m.b) s.integrated_rerender_5_1 = m.b->integrated();
  if (m.a->blocks() > 0) {
    s.short_term = m.a->short_term();
    s.momentary = m.a->momentary();
  } else {
    s.short_term = m.partial(m.bed_w, 30);
    s.momentary = m.partial(m.bed_w, 4);
  }
  s.loudness_range = m.a->loudness_range();
  s.short_term_max = short_term_max_;
  s.momentary_max = momentary_max_;
  double max_p = 0, max_sample = 0;
  for (uint32_t c = 0; c < a_channels_; ++c) {
    const double sp = m.peaks_of(c).sample_peak(c);
    const double p = std::max(sp, m.peaks_of(c).true_peak(c));
    s.true_peak_per_channel.push_back(p > 0 ? std::optional<double>(20.0 * std::log10(p)) : std::nullopt);
    max_p = std::max(max_p, p);
    max_sample = std::max(max_sample, sp);
  }
  if (max_p > 0) s.true_peak_db = 20.0 * std::log10(max_p);
  if (max_sample > 0) s.sample_peak_db = 20.0 * std::log10(max_sample);
  s.integrated_all_channels = m.all->integrated();
  s.short_term_max_all_channels = m.all->short_term_max();
  s.momentary_max_all_channels = m.all->momentary_max();
  s.loudness_range_all_channels = m.all->loudness_range();
  s.sample_rate = a_rate_;
  s.channels = a_channels_;
  s.available = true;
  s.dirty = dirty_;
  s.dropped_frames = dropped_;
  published_ = std::move(s);
}

LufsSnapshot LufsState::snapshot() {
  std::lock_guard lk(mutex_);
  if (publish_pending_) publish_locked();
  return published_;
}

}  // namespace vemra::lufs
