// The exclusive, bit-exact stereo S32 output path DoP needs, and its two implementations:
// an ALSA PCM opened without automatic conversion, and the recording capture device.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "vemra-engine/src/dop_player/dop_player.h"

namespace vemra::dop {

// Called on the device's I/O thread for every period: fill `count` words. Must not lock,
// allocate or block.
using IoFill = void (*)(void* user, uint32_t* words, size_t count);

class DopDevice {
 public:
  virtual ~DopDevice() = default;  // stops I/O and releases the device
  virtual const std::string& name() const = 0;
  // Starts the I/O thread that pulls periods through `fill`.
  virtual Status start(IoFill fill, void* user) = 0;
  // Stops and joins the I/O thread; pending output is dropped.
  virtual void stop() = 0;
  // Stops and lets go of the hardware now, keeping only the object (and its card reservation,
  // which goes with the object). Starting again fails.
  virtual void close_hardware() { stop(); }
};

// Runs on another thread when an application with a higher priority takes the card of an
// "alsa:hw:" device. It must close the device (close_hardware) before it returns.
using CardRevoked = std::function<void()>;

// Opens `uid` exclusively as S32_LE, 2 channels, exactly `carrier_rate` Hz. An "alsa:hw:CARD,DEV"
// uid first reserves the card from the desktop's audio server (see card_reservation.h).
std::variant<std::unique_ptr<DopDevice>, DopPlayerError> open_dop_device(const std::string& uid, uint32_t carrier_rate,
                                                                         CardRevoked on_revoked = {});

// Texts shared by the player and the devices.
std::string quoted(const std::string& s);
std::string dop_format_text(uint32_t rate);
DopPlayerError step_failed(Step step, int status, const std::string& context);
DopPlayerError readback_mismatch(Step step, const std::string& context, const std::string& want,
                                 const std::string& got);
DopPlayerError no_device(const std::string& uid);
DopPlayerError no_dop_format(const std::string& name, uint32_t carrier_rate);
// The card's current user kept it: `owner` is its application name (empty when it did not say).
DopPlayerError card_not_released(const std::string& card_name, const std::string& owner, const std::string& why);

}  // namespace vemra::dop
