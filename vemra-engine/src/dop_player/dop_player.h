// Bit-exact DSD playback as DoP (DSD over PCM) on an exclusively opened stereo S32 device.
//
// Devices are addressed by uid: an ALSA PCM name ("hw:CARD=X,DEV=0"; empty = "default"), or
// "vemra-capture" when VEMRA_CAPTURE_OUTPUT names a file: a real-time-clocked device that
// records every 32-bit word it plays, bit-exact, into that file as a 2-channel 32-bit PCM WAV
// (format tag 1, 44-byte header, sizes written at teardown). Each set-up starts a new recording.
//
// An ALSA device is ours exclusively while set up (another process holding it reads as busy);
// it must take S32_LE, 2 channels and the carrier rate with no plugin converting on the way.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace vemra::dop {

inline constexpr const char* kCaptureUid = "vemra-capture";

// Set-up steps, named in error texts.
enum class Step {
  ResolveUid,
  HogSet,
  HogReadback,
  StreamPhysicalFormatSet,
  StreamPhysicalFormatReadback,
  DeviceSampleRateSet,
  DeviceSampleRateReadback,
  IoProcStreamFormatReadback,
  CreateIoProc,
  StartDevice,
  RestoreStreamPhysicalFormat,
  RestoreDeviceSampleRate,
  ReleaseHog,
};
const char* step_name(Step step);

struct DopPlayerError {
  enum class Kind {
    Io,
    Dsf,
    Channels,
    Rate,
    RateNotMultipleOf16,
    NoDevice,
    NoStreams,
    NoDopFormat,
    StepFailed,
    ReadbackMismatch,
    Converter,
    DeviceSwitch,
  };
  DopPlayerError(Kind k, std::string text, std::string device_name = {}, uint32_t rate = 0)
      : kind(k), message(std::move(text)), device(std::move(device_name)), carrier_rate(rate) {}

  Kind kind;
  std::string message;        // the full text shown to the user
  std::string device;         // device name (NoDopFormat, NoStreams, Converter)
  uint32_t carrier_rate = 0;  // NoDopFormat
  // The innermost cause of a DeviceSwitch error is NoDopFormat.
  bool no_dop_format = false;

  const std::string& text() const { return message; }
};

using Status = std::optional<DopPlayerError>;  // empty = success

// What the player facade answers for a failed DSD load or play: the device-unsupported form
// (which the page recognises by "DSD_DEVICE_UNSUPPORTED") for a device that cannot take DoP
// at the carrier rate, the plain form otherwise.
std::string dop_load_failure_text(const DopPlayerError& error);
std::string dop_play_failure_text(const DopPlayerError& error);

class DopPlayer {
 public:
  struct State;  // shared with the producer and the device I/O thread

  // Reads and parses the whole file; refuses anything but stereo DSD64 / DSD128.
  static std::variant<std::unique_ptr<DopPlayer>, DopPlayerError> load(const std::string& path);
  ~DopPlayer();  // stops, joins and tears down (the device is released)
  DopPlayer(const DopPlayer&) = delete;
  DopPlayer& operator=(const DopPlayer&) = delete;

  Status play();
  void pause();
  void seek(double seconds);
  // Empty uid = the default device.
  Status set_output_device(const std::string& uid);

  double position_seconds() const;
  double duration_seconds() const;
  bool is_set_up() const;
  bool is_playing() const;  // started and not yet run dry at the end
  bool ended() const;
  uint32_t carrier_rate() const;
  uint64_t total_frames() const;
  uint64_t base_frame() const;
  uint64_t frames_played() const;
  uint64_t underruns() const;
  const std::optional<std::string>& device_uid() const { return uid_; }

 private:
  DopPlayer();
  Status setup_and_start();
  void teardown_existing();
  Status spawn_producer();

  std::optional<std::string> uid_;
  std::unique_ptr<State> state_;
  struct Setup;
  std::unique_ptr<Setup> setup_;
};

// Returns a device left in a non-mixable format to a mixable one. ALSA devices have no
// persistent physical format (closing the PCM restores the shared path), so this reports
// "not healed" and never fails.
std::variant<bool, DopPlayerError> ensure_mixable_on_device(const std::string& uid);
std::variant<bool, DopPlayerError> ensure_mixable_physical_format_default();

}  // namespace vemra::dop
