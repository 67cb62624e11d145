// Atmos2Context: everything one loaded file needs, shared between the control threads, the
// decode thread and the render callback. Fields read by the callback are atomics or are
// written only while the callback cannot run.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native/compare/compare_track.h"
#include "native/compare/track_seam.h"
#include "native/decode/asset_reader.h"
#include "native/engine/analysis_ring.h"
#include "native/engine/atmos2.h"
#include "native/engine/frame_ring.h"
#include "native/engine/offline.h"
#include "native/engine/render_plan.h"
#include "native/engine/spatial_renderer.h"
#include "native/output/output_unit.h"

namespace vemra::engine {

inline constexpr uint32_t kMaxSliceFrames = 8192;
inline constexpr uint32_t kMaxSourceChannels = 128;
inline constexpr uint32_t kLufsCapacity = 65536;
inline constexpr uint64_t kNoiseSeed = 0x9e3779b97f4a7c15ull;

// A captured source channel layout and its size in the platform's record form.
struct CapturedLayout {
  decode::ChannelLayout layout;
  uint32_t size = 0;
  uint32_t channels = 0;
};

}  // namespace vemra::engine

struct Atmos2Context {
  Atmos2Context();
  ~Atmos2Context();

  // Source description.
  std::string path;
  std::atomic<double> duration{0};  // replaced at a track seam
  double sample_rate = 48000;
  uint32_t source_channels = 2;
  uint32_t probed_channels = 0;  // as the file states it, before widening 3..11 to the bed
  bool source_is_lpcm = false;
  std::optional<vemra::engine::CapturedLayout> source_layout;
  std::atomic<bool> surround_order{false};

  // Decode ring: decode thread → callback.
  vemra::engine::FrameRing ring;
  uint32_t ring_channels = 0;

  // Transport.
  std::atomic<bool> playing{false};
  std::atomic<uint64_t> position_frames{0};
  std::atomic<int64_t> start_frame{0};
  std::atomic<uint64_t> transport_generation{0};

  // Decode thread.
  std::thread decode_thread;
  std::atomic<bool> decode_created{false}, decode_exited{false}, decode_stop{false}, decode_active{false};
  std::atomic<bool> decode_draining{false};  // read to the end; waiting for the ring to drain
  std::mutex reader_lock;
  vemra::decode::AssetReader* current_reader = nullptr;  // guarded by reader_lock; owned by the decode thread
  std::mutex decode_lock;                                 // decode thread lifecycle

  // Why playback stopped short, kept until atmos2_take_playback_error hands it out: the
  // decoder's read error (reported once the frames before it have played) and an output
  // that could not start or stopped by itself.
  std::mutex failure_lock;
  std::string read_error;      // guarded by failure_lock; cleared when decoding restarts
  std::string playback_error;  // guarded by failure_lock

  // Output unit.
  std::mutex output_lock;
  std::unique_ptr<vemra::output::OutputUnit> output_unit;
  std::string device_uid;  // "" = system default
  std::atomic<uint32_t> client_channels{0};
  bool test_started_unit = false;  // guarded by output_lock

  // Offline rendering.
  bool offline = false;
  std::unique_ptr<vemra::engine::OfflineGate> offline_gate;
  std::string offline_out_path;
  vemra::engine::Doorbell offline_pull_bell;  // for the pulling thread: frames decoded, loudness drained
  vemra::engine::Doorbell offline_lufs_bell;  // for the loudness drainer: a slice rendered, the run over
  vemra::engine::Doorbell offline_end_bell;   // the offline output has stopped pulling
  std::atomic<bool> offline_done{false};

  // Working buffers sized at creation.
  std::vector<float> ring_scratch;  // ring width × 8192
  std::vector<float> bus12;         // 12 × 8192
  std::vector<float> stereo;        // 2 × 8192
  std::vector<float> spatial_in;    // 12 planar × 8192
  std::vector<float> spatial_out;   // 2 planar × 8192

  // Loudness ring: callback → loudness worker.
  vemra::engine::FrameRing lufs;
  uint32_t lufs_rate = 0;
  std::atomic<uint64_t> lufs_dropped{0};

  vemra::engine::analysis_ring analysis;

  // Meters of the last processed block.
  std::array<std::atomic<float>, 12> rms{};
  std::array<std::atomic<float>, 12> peak{};
  std::atomic<int32_t> meter_channels{2};
  std::atomic<uint32_t> meter_sequence{0};

  // Output stage.
  std::atomic<uint32_t> mute_mask{0};
  std::atomic<float> trim{1.0f};
  std::atomic<float> volume{1.0f};
  std::atomic<bool> limiter{true};
  float lfe_gain = 0.5f;
  std::atomic<uint32_t> render_mode{0};
  std::atomic<uint32_t> clip_flags{0};
  std::atomic<int32_t> test_slot{-1};

  // Channel-test generator, touched only by the callback.
  int32_t last_test_slot = -1;
  uint32_t ramp_counter = 0;
  uint64_t noise_state = vemra::engine::kNoiseSeed;
  double pink[7] = {0, 0, 0, 0, 0, 0, 0};

  // Every callback run is one epoch: what it may read is retired by the rule of
  // native/rt/callback_epoch.h (render plans, track B, seam plans alike).
  vemra::rt::CallbackEpoch epoch;

  // Render plan.
  vemra::engine::PlanSlot plan{epoch};
  std::atomic<bool> plan_installed{false};
  // Frames the render reads ahead of what it plays (the diffuse path's lookahead); an offline
  // render keeps that many decoded frames in hand until the decoder has finished.
  std::atomic<uint32_t> lookahead_frames{0};

  // Binaural renderer for modes 1 and 2 (none until a factory is registered).
  std::unique_ptr<vemra::engine::SpatialRenderer> spatial_owner;  // guarded by output_lock
  std::atomic<vemra::engine::SpatialRenderer*> spatial{nullptr};

  // Track B of an A/B comparison, read by the callback in lock-step with the decode ring.
  vemra::compare::CompareTrack compare{epoch};
  // Gapless next track. Its seam lock is always taken before output_lock.
  vemra::compare::TrackSeam seam{output_lock, epoch};

  // Engine channel count E.
  uint32_t engine_channels() const;
};

namespace vemra::engine {

// The render callback's device buffers: one interleaved buffer or one buffer per channel.
struct Engine2Buffer {
  uint32_t channels = 0;  // declared channel count (0 = the working width)
  uint32_t bytes = 0;
  float* data = nullptr;
};
struct Engine2BufferList {
  uint32_t count = 0;
  Engine2Buffer* buffers = nullptr;
};

// Internal operations shared between the engine's files.
bool engine2_start_decode_thread(Atmos2Context* ctx);
void engine2_join_decode_thread_exited_or_cancel(Atmos2Context* ctx);
int engine2_setup_output_unit(Atmos2Context* ctx);
// Stops the unit, switches the channel test off, runs `action` on the uninitialised unit,
// initialises it again and resumes playing. 0 or the failing status (-1 without a unit).
int engine2_reconfigure_output_unit(Atmos2Context* ctx, const std::function<int()>& action);
int engine2_output_callback(void* user, uint64_t timestamp_ns, output::BufferList& out);
std::optional<CapturedLayout> engine2_capture_source_layout(const decode::ChannelLayout* layout, uint32_t size,
                                                             uint32_t stream_channels);
// Creates a context; `offline_out` set: the output is the offline capture (or nothing when empty).
Atmos2Context* engine2_create(const char* path, const std::optional<std::string>& offline_out, uint32_t flags);

}  // namespace vemra::engine

// A diagnostic line to the system log, prefixed "[atmos2] ".
void engine2_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The real-time render callback. Always returns 0.
int32_t engine2_RenderCallback(void* ctx, uint32_t* action_flags, uint64_t timestamp_ns, uint32_t bus,
                               uint32_t frames, vemra::engine::Engine2BufferList* list);
