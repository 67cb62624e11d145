// Programme loudness after BS.1770 / EBU R128, fed from an engine's loudness ring.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vemra::lufs {

// What `player_lufs_snapshot` answers. Optional values are null in JSON.
struct LufsSnapshot {
  bool available = false;
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  bool dirty = false;
  uint64_t dropped_frames = 0;
  std::optional<double> integrated;
  std::optional<double> integrated_rerender_5_1;
  std::optional<double> short_term;
  std::optional<double> momentary;
  std::optional<double> loudness_range;
  std::optional<double> short_term_max;
  std::optional<double> momentary_max;
  std::optional<double> true_peak_db;
  std::vector<std::optional<double>> true_peak_per_channel;
  std::optional<double> sample_peak_db;
  // BS.1770-4 over every channel but the LFE, weighted by position (see AllChannelMeter).
  std::optional<double> integrated_all_channels;
  std::optional<double> short_term_max_all_channels;
  std::optional<double> momentary_max_all_channels;
  std::optional<double> loudness_range_all_channels;
};

// Keys in the order the interface and exports expect.
nlohmann::ordered_json to_json(const LufsSnapshot& snapshot);

// Reads up to `max_frames` interleaved frames from an engine's loudness ring; reports the
// ring's channel count and rate. Same shape as the engines' drain entry points.
using DrainFn = uint32_t (*)(void* context, float* destination, uint32_t max_frames,
                             uint32_t* out_channels, uint32_t* out_sample_rate);

inline constexpr uint32_t kDrainFrames = 8192;
inline constexpr uint32_t kMaxChannels = 12;

// Six-channel fold of the engine's 7.1.4 order (L R C LFE Ls Rs); none below 6 channels.
std::optional<std::vector<float>> fold_to_51(const float* samples, size_t frames, uint32_t channels);

class LufsState {
 public:
  LufsState();
  ~LufsState();
  LufsState(const LufsState&) = delete;
  LufsState& operator=(const LufsState&) = delete;

  void reset();
  void mark_dirty();
  void set_dropped(uint64_t count);
  void set_surround_rear_first(bool rear_first);

  // One drain of the engine's ring into a per-thread scratch buffer, then `ingest`.
  // A null `drain` (a back-end without a ring) ingests nothing.
  bool process_from_drain(DrainFn drain, void* context);

  // `samples` holds frames × channels interleaved floats; channels 1..12.
  bool ingest(const float* samples, size_t frames, uint32_t channels, uint32_t sample_rate);

  LufsSnapshot snapshot();

 private:
  struct Meters;
  void publish_locked();
  void drop_meter_a_locked();

  std::mutex mutex_;
  std::unique_ptr<Meters> meters_;
  uint32_t a_channels_ = 0;
  uint32_t a_rate_ = 0;
  uint32_t b_basis_ = 0;
  std::optional<double> short_term_max_;
  std::optional<double> momentary_max_;
  bool surround_rear_first_ = false;
  bool dirty_ = false;
  uint64_t dropped_ = 0;
  // Published values are computed from the meters when first asked for after an ingest:
  // the meters do not change in between, so the answer is the same and the queries
  // (integrated, range, peaks) are paid once per read instead of once per drain.
  bool publish_pending_ = false;
  LufsSnapshot published_;
};

}  // namespace vemra::lufs
