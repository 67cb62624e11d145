// The one object through which the application plays audio, whatever back-end plays the file.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "vemra-engine/src/adm/render_plan.h"
#include "vemra-engine/src/events/event_sink.h"
#include "vemra-engine/src/lufs/lufs_state.h"

struct Atmos2Context;
struct AtmosLegacyPlayer;
namespace vemra::dop {
class DopPlayer;
}

namespace vemra::atmos {

// Failure texts shared by several operations.
inline constexpr const char* kNoFileLoaded = "No audio file is loaded";
inline constexpr const char* kNeedsEngine2 = "Parametric EQ requires Engine v2";
inline constexpr const char* kNulByte = "nul byte found in provided data";
inline constexpr const char* kNoCompareTrack = "no compare track loaded";

// A value or the error text the interface shows.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  static Result failure(std::string text) { return Result(Error{std::move(text)}); }
  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  struct Error {
    std::string text;
  };
  explicit Result(Error e) : v_(std::move(e)) {}
  std::variant<T, Error> v_;
};
struct Done {};
using Status = Result<Done>;
inline Status ok() { return Status(Done{}); }

enum class EngineKind { AvPlayer = 0, Engine2 = 1 };
// "avplayer", "AVPlayer", "AvPlayer" / "engine2", "Engine2", "engine-v2", "Engine v2".
Result<EngineKind> parse_engine_kind(const std::string& text);

struct PositionPayload {
  double position = 0;
  double duration = 0;
};

enum class HandleKind { Legacy, Engine2, Dop };

// Which loaded files a change of object renderer re-planned: the programme and compare track B.
struct ReplanOutcome {
  bool programme = false;
  bool compare = false;
};

// Where compare track B sits against the programme: B's frame = the programme's frame + offset.
struct CompareAlignmentValue {
  int64_t offset_frames = 0;
  double confidence = 0;
};

// Volume percent to the engines' linear value, clamped to 0..1.
float volume_value(double percent);
// Output trim in dB (clamped to -24..+6) to a linear gain.
float trim_gain(float db);

// What the format probe tells the loader; channels 0 when the probe failed.
struct LoadProbe {
  std::string format_id;
  uint32_t channels = 0;
};
LoadProbe probe_for_load(const std::string& path);

class AtmosPlayer {
 public:
  AtmosPlayer();
  ~AtmosPlayer();
  AtmosPlayer(const AtmosPlayer&) = delete;
  AtmosPlayer& operator=(const AtmosPlayer&) = delete;

  void init(std::shared_ptr<EventSink> sink);

  // Transport and loading.
  Result<PositionPayload> load(const std::string& path);
  Status play();
  Status pause();
  Status seek(double seconds);
  void stop();
  std::optional<PositionPayload> position();
  bool is_playing();
  void set_engine(EngineKind kind);
  EngineKind engine();
  std::optional<HandleKind> loaded_kind();
  void reset_lufs();
  lufs::LufsSnapshot lufs_snapshot();
  std::optional<adm::AdmVisualData> adm_visual();
  // Makes `renderer` the calculator of ADM object gains for every plan built from now on and
  // re-plans what engine 2 renders with another one (A, and B when loaded): the new plans are
  // swapped in at the next audio block, at the current position, without stopping playback
  // or restarting decoding. A file that cannot be re-planned keeps its plan.
  ReplanOutcome set_object_renderer(adm::ObjectRenderer renderer);

  // Output and rendering.
  Status set_volume(double percent);
  Status set_output_trim_db(float db);
  Status set_output_limiter(bool on);
  Status set_channel_mutes(uint32_t mask);
  Status set_output_device(const std::optional<std::string>& uid);
  uint32_t render_mode();
  Status set_render_mode(uint32_t mode);
  Status set_head_pose(float yaw, float pitch, float roll);
  uint32_t clip_flags();
  std::optional<std::string> meter_json();
  std::optional<std::string> analysis_json();

  // Channel test (engine 2 only).
  Status set_channel_test(std::optional<int64_t> slot);
  std::optional<int32_t> channel_test_slot();
  std::optional<int32_t> channel_test_width();

  // Compare track B (engine 2 only). The queries answer none without engine 2.
  Result<int64_t> load_compare_track(const std::string& path);  // B's initial offset in frames
  Status clear_compare_track();
  std::optional<bool> is_compare_ready();
  Status set_active_source(uint32_t source);  // 0 the programme, 1 track B
  std::optional<int32_t> get_active_source();
  Result<int64_t> nudge_compare_offset(int64_t delta_frames);  // the new offset
  std::optional<CompareAlignmentValue> get_compare_alignment();
  std::optional<bool> compare_alignment_locked();
  Status set_compare_alignment_locked(bool locked);

  struct Shared;  // fields shared with the worker threads

 private:
  void join_workers();
  void start_workers();
  ReplanOutcome replan(adm::ObjectRenderer renderer);

  std::shared_ptr<Shared> s_;
  std::mutex threads_m_;  // guards the two thread objects (start and join)
  std::thread observer_;
  std::thread loudness_;
};

// Module-level device functions.
Result<std::string> list_output_devices();
Result<double> get_device_sample_rate(const std::optional<std::string>& uid);
Result<int32_t> get_device_output_channels(const std::optional<std::string>& uid);

// The engine's text with invalid UTF-8 replaced by U+FFFD.
std::string utf8_lossy(const char* text);

}  // namespace vemra::atmos
