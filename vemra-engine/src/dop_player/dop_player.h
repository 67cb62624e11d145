// Bit-exact DSD playback as DoP (DSD over PCM) on an exclusively opened stereo S32 device.
//
// Devices are addressed by uid: an ALSA PCM name ("hw:CARD=X,DEV=0"; empty = "default"), or
// "vemra-capture" when VEMRA_CAPTURE_OUTPUT names a file: a real-time-clocked device that
// records every 32-bit word it plays, bit-exact, into that file as a 2-channel 32-bit PCM WAV
// (format tag 1, 44-byte header, sizes written at teardown). Each set-up starts a new recording.
//
// An ALSA device is ours exclusively while set up (another process holding it reads as busy);
// it must take S32_LE, 2 channels and the carrier rate with no plugin converting on the way.
// A device of the device list ("alsa:hw:CARD,DEV") is first reserved from the desktop's audio
// server; the card goes back when the device is torn down, and playback stops (reported once by
// take_playback_error) when an application with a higher priority asks for the card.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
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
    NotReleased,  // the audio server (or another application) kept the card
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
  bool is_started() const;  // play was asked and not paused; stays so at the end
  bool ended() const;
  uint32_t carrier_rate() const;
  uint64_t total_frames() const;
  uint64_t base_frame() const;
  uint64_t frames_played() const;
  uint64_t underruns() const;
  const std::optional<std::string>& device_uid() const { return uid_; }
  // Once playback has run to the end: closes the device and gives its card back. Playing again
  // after a seek sets the device up anew; play at the end stays a no-op. False while the device
  // has not yet reached the end (ask again later).
  bool release_after_end();
  // Why playback stopped by itself (the card was taken by another application), once; empty
  // when nothing happened.
  std::string take_playback_error();
  // Stops playback and closes the device because another application takes the card. Runs on
  // the reservation's thread; playing again sets the device up anew.
  void give_up_card(uint64_t setup_id);
  uint64_t current_setup_id() const;

 private:
  DopPlayer();
  struct Setup;
  Status setup_and_start_locked();
  Status play_locked();
  std::unique_ptr<Setup> take_setup_locked();
  void teardown_existing();
  Status spawn_producer();

  std::optional<std::string> uid_;
  std::unique_ptr<State> state_;
  // Guards the set-up against the reservation thread. A set-up is closed under it but destroyed
  // (its card reservation given back, its thread joined) only after it is released.
  mutable std::mutex device_m_;
  std::unique_ptr<Setup> setup_;
  std::unique_ptr<Setup> retired_;  // given up on the reservation thread, destroyed later
  std::string revoked_message_;
  uint64_t next_setup_id_ = 1;
};

// Returns a device left in a non-mixable format to a mixable one. ALSA devices have no
// persistent physical format (closing the PCM restores the shared path), so this reports
// "not healed" and never fails.
std::variant<bool, DopPlayerError> ensure_mixable_on_device(const std::string& uid);
std::variant<bool, DopPlayerError> ensure_mixable_physical_format_default();

}  // namespace vemra::dop
