#include "vemra-engine/src/lufs/lufs_state.h"

#include "vemra-engine/src/lufs/all_channel_meter.h"
#include "vemra-engine/src/lufs/true_peak.h"

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <thread>

namespace vemra::lufs {
namespace {

struct MeterFree {
  void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
};
using Meter = std::unique_ptr<ebur128_state, MeterFree>;

constexpr float kMinus3dB = 0.70794576f;

// Roles of meter A per source position, normal and rear-first.
constexpr std::array<int, 8> kNormalMap = {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED,
                                           EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND,
                                           EBUR128_UNUSED, EBUR128_UNUSED};
constexpr std::array<int, 8> kRearFirstMap = {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED,
                                              EBUR128_UNUSED, EBUR128_UNUSED,
                                              EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};

Meter make_meter(uint32_t channels, uint32_t rate, int mode) {
  if (channels == 0 || rate == 0) return nullptr;
  Meter m(ebur128_init(channels, rate, mode));
  if (!m) return nullptr;
  for (uint32_t c = 0; c < channels; ++c) ebur128_set_channel(m.get(), c, EBUR128_UNUSED);
  return m;
}

// One meter query: none when it fails or the value is not finite.
template <typename Query>
std::optional<double> query(Query q, ebur128_state* st) {
  double v = 0;
  if (q(st, &v) != EBUR128_SUCCESS || !std::isfinite(v)) return std::nullopt;
  return v;
}

double energy_to_lufs(double e) { return e > 0 ? 10.0 * std::log10(e) - 0.691 : -HUGE_VAL; }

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

// The meters of one measurement. Meter A is split by job: a libebur128 state gates and
// integrates the mapped channels, and a peak meter follows every channel's sample and true
// peak (the costly part) on a helper thread while the loudness states run here.
struct LufsState::Meters {
  Meter loud;                            // meter A's loudness (mapped channels only are filtered)
  std::unique_ptr<TruePeakMeter> peaks;  // meter A's peaks, every channel
  std::unique_ptr<AllChannelMeter> all;  // every channel but the LFE, position-weighted
  uint32_t channels = 0;
  Meter b;                               // meter B on the 5.1 fold (integrated only is published)

  // 100 ms block energies of meter A, so that momentary (4 blocks) and short-term (30 blocks)
  // are known at every block boundary without re-summing the 3 s window.
  size_t block_frames = 0;
  size_t frames_in_block = 0;
  uint64_t blocks = 0;
  std::array<double, 30> block_energy{};
  std::optional<double> momentary_at_block;
  std::optional<double> short_term_at_block;

  std::vector<float> fold;

  // Helper thread for the peak meter.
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

  void helper_loop() {
    std::unique_lock lk(m);
    for (;;) {
      cv.wait(lk, [&] { return job_ready || quit; });
      if (quit) return;
      job_ready = false;
      const float* s = job_samples;
      size_t n = job_frames;
      lk.unlock();
      peaks->add_all(s, n, channels);
      all->add(s, n);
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

  // Feeds meter A's loudness state, closing a 100 ms block at every boundary.
  void feed_loudness(const float* samples, size_t frames, std::optional<double>& st_max,
                     std::optional<double>& m_max) {
    size_t done = 0;
    while (done < frames) {
      size_t n = std::min(frames - done, block_frames - frames_in_block);
      ebur128_add_frames_float(loud.get(), samples + done * channels, n);
      done += n;
      frames_in_block += n;
      if (frames_in_block < block_frames) break;
      frames_in_block = 0;
      double l = -HUGE_VAL;
      double e = 0;
      if (ebur128_loudness_window(loud.get(), 100, &l) == EBUR128_SUCCESS && std::isfinite(l))
        e = std::pow(10.0, (l + 0.691) / 10.0);
      block_energy[blocks % block_energy.size()] = e;
      ++blocks;
      double sum4 = 0, sum30 = 0;
      for (size_t k = 0; k < block_energy.size(); ++k) {
        double v = block_energy[(blocks - 1 - k) % block_energy.size()];
        if (k < blocks) {
          sum30 += v;
          if (k < 4) sum4 += v;
        }
      }
      double mom = energy_to_lufs(sum4 / 4.0);
      double st = energy_to_lufs(sum30 / 30.0);
      momentary_at_block = std::isfinite(mom) ? std::optional<double>(mom) : std::nullopt;
      short_term_at_block = std::isfinite(st) ? std::optional<double>(st) : std::nullopt;
      if (momentary_at_block && (!m_max || *momentary_at_block > *m_max)) m_max = momentary_at_block;
      if (short_term_at_block && (!st_max || *short_term_at_block > *st_max)) st_max = short_term_at_block;
    }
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
  if (meters_ && meters_->loud) {
    drop_meter_a_locked();
    dirty_ = true;
    published_.dirty = true;
  }
}

void LufsState::drop_meter_a_locked() {
  // The last ingest's values stay published until the rebuilt meter has measured something.
  if (publish_pending_) publish_locked();
  if (meters_) {
    meters_->loud.reset();
    meters_->peaks.reset();
    meters_->all.reset();
  }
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
  if (samples == nullptr || channels == 0 || channels > kMaxChannels) return false;
  std::lock_guard lk(mutex_);
  if (!meters_) meters_ = std::make_unique<Meters>();
  Meters& m = *meters_;

  if (!m.loud || a_channels_ != channels || a_rate_ != rate) {
    Meter loud = make_meter(channels, rate, EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA);
    if (!loud) return false;
    const auto& map = surround_rear_first_ ? kRearFirstMap : kNormalMap;
    for (uint32_t c = 0; c < channels && c < map.size(); ++c) ebur128_set_channel(loud.get(), c, map[c]);
    const bool existed = static_cast<bool>(m.loud);
    if (existed) dirty_ = true;
    m.loud = std::move(loud);
    m.peaks = std::make_unique<TruePeakMeter>(channels, rate);
    m.all = std::make_unique<AllChannelMeter>(channels, rate, all_channel_weights(channels, surround_rear_first_));
    m.channels = channels;
    m.block_frames = (rate + 5) / 10;
    m.frames_in_block = 0;
    m.blocks = 0;
    m.block_energy.fill(0);
    m.momentary_at_block.reset();
    m.short_term_at_block.reset();
    a_channels_ = channels;
    a_rate_ = rate;
    short_term_max_.reset();
    momentary_max_.reset();
  }

  // Small drains are not worth a hand-over to the helper thread.
  const bool parallel = frames >= 1024;
  if (parallel) m.start_helper_job(samples, frames);
  else {
    m.peaks->add_all(samples, frames, channels);
    m.all->add(samples, frames);
  }
  m.feed_loudness(samples, frames, short_term_max_, momentary_max_);

  if (channels >= 6 && frames > 0) {
    if (b_basis_ == 0 || b_basis_ != channels) {
      m.b.reset();
      b_basis_ = channels;
    }
    if (!m.b) {
      m.b = make_meter(6, rate, EBUR128_MODE_I);
      if (m.b) {
        const int map_b[6] = {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED,
                              EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
        for (uint32_t c = 0; c < 6; ++c) ebur128_set_channel(m.b.get(), c, map_b[c]);
      }
    }
    if (m.b) {
      if (m.fold.size() < frames * 6) m.fold.resize(frames * 6);
      // Same sums as fold_to_51, into a buffer kept between drains.
      for (size_t f = 0; f < frames; ++f) {
        const float* in = samples + f * channels;
        float* o = m.fold.data() + f * 6;
        auto at = [&](uint32_t s) { return s < channels ? in[s] : 0.0f; };
        o[0] = in[0];
        o[1] = in[1];
        o[2] = in[2];
        o[3] = in[3];
        o[4] = in[4] + at(6) + kMinus3dB * at(8) + kMinus3dB * at(10);
        o[5] = in[5] + at(7) + kMinus3dB * at(9) + kMinus3dB * at(11);
      }
      ebur128_add_frames_float(m.b.get(), m.fold.data(), frames);
    }
  } else {
    m.b.reset();
    b_basis_ = channels;
  }

  if (parallel) m.wait_helper_job();
  publish_pending_ = true;
  return true;
}

void LufsState::publish_locked() {
  publish_pending_ = false;
  if (!meters_ || !meters_->loud) return;
  Meters& m = *meters_;
  LufsSnapshot s;
  s.integrated = query(ebur128_loudness_global, m.loud.get());
  if (m.b) s.integrated_rerender_5_1 = query(ebur128_loudness_global, m.b.get());
  if (m.blocks > 0) {
    s.short_term = m.short_term_at_block;
    s.momentary = m.momentary_at_block;
  } else {
    s.short_term = query(ebur128_loudness_shortterm, m.loud.get());
    s.momentary = query(ebur128_loudness_momentary, m.loud.get());
  }
  s.loudness_range = query(ebur128_loudness_range, m.loud.get());
  s.short_term_max = short_term_max_;
  s.momentary_max = momentary_max_;
  double max_p = 0, max_sample = 0;
  for (uint32_t c = 0; c < a_channels_; ++c) {
    const double sp = m.peaks->sample_peak(c);
    const double p = std::max(sp, m.peaks->true_peak(c));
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
