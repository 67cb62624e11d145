// The legacy engine: decode thread → decode ring → output callback with the processing tap.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/decode/asset_reader.h"
#include "native/engine/analysis_ring.h"
#include "native/engine/frame_ring.h"
#include "native/output/output_unit.h"

namespace vemra::legacy {

inline constexpr uint32_t kTapMaxChannels = 12;
inline constexpr uint32_t kLoudnessCapacity = 65536;
inline constexpr uint32_t kSliceFrames = 4096;

class LegacyPlayer {
 public:
  static std::unique_ptr<LegacyPlayer> open(const std::string& path);
  ~LegacyPlayer();

  void play();
  void pause();
  void seek(double seconds);
  void set_volume(float v);
  void set_output_device(const std::string& uid);
  void set_channel_mutes(uint32_t mask) { mutes_.store(mask, std::memory_order_relaxed); }

  double position() const;
  double duration() const { return duration_; }
  bool is_playing() const { return playing_.load(); }
  // Why playback stopped short, once (see atmos_take_playback_error); empty when it did not.
  std::string take_playback_error();

  uint32_t drain(float* dst, uint32_t max_frames, uint32_t* channels, uint32_t* rate);
  void reset_lufs_ring();
  uint64_t dropped_frames() const { return lufs_dropped_.load(); }

  char* meter_json() const;
  char* analysis_json();

 private:
  LegacyPlayer() = default;
  bool open_output(const std::string& uid);
  void close_output();
  bool start_decoding(int64_t frame);
  void stop_decoding();
  void decode_loop(decode::AssetReader* reader);
  static int render(void* user, uint64_t timestamp_ns, output::BufferList& out);
  void render_slice(const output::BufferList& out, uint32_t offset, uint32_t frames);

  std::string path_;
  uint32_t channels_ = 0;  // decoded channels
  double rate_ = 0;
  double duration_ = 0;
  int64_t total_frames_ = 0;
  std::vector<int> slots_;

  // Control side (one caller at a time: the facade holds its handle lock).
  std::mutex control_;
  std::unique_ptr<output::OutputUnit> unit_;
  std::string device_uid_;
  uint32_t device_channels_ = 2;
  std::vector<float> downmix_;  // channels_ × device_channels_, read by the callback
  std::atomic<bool> playing_{false};

  // Decoding.
  std::unique_ptr<decode::AssetReader> reader_;
  std::thread decoder_;
  std::atomic<bool> stop_decoder_{false};
  std::atomic<bool> decoder_done_{false};
  uint64_t decoded_frames_ = 0;  // decode thread only
  std::atomic<bool> read_failed_{false};
  engine::FrameRing decoded_;

  // Why playback stopped short: a read error (shown once what was read before it has played)
  // and an output that could not start.
  std::mutex failure_;
  std::string read_error_;
  std::string playback_error_;

  // Position: base frame of the last seek plus frames played since.
  std::atomic<int64_t> base_frame_{0};
  std::atomic<int64_t> played_frames_{0};

  // Output settings read by the callback.
  std::atomic<float> volume_{1.0f};
  std::atomic<uint32_t> mutes_{0};

  // The tap.
  std::atomic<float> rms_[kTapMaxChannels] = {};
  std::atomic<float> peak_[kTapMaxChannels] = {};
  std::atomic<int32_t> meter_channels_{0};
  std::atomic<uint32_t> meter_sequence_{0};
  engine::FrameRing lufs_;
  std::atomic<bool> lufs_live_{false};  // set by the first slice carrying audio
  uint32_t lufs_rate_ = 0;
  std::atomic<uint64_t> lufs_dropped_{0};
  engine::analysis_ring analysis_;
  bool analysis_ok_ = false;

  // Callback scratch, sized at open.
  std::vector<float> interleaved_;  // kSliceFrames × channels_
  std::vector<float> planar_;       // channels_ × kSliceFrames
};

}  // namespace vemra::legacy
