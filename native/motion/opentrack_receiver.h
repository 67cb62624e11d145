// Head-tracker receiver: OpenTrack's "UDP over network" output on the loopback
// interface. Each datagram is 48 bytes, six little-endian doubles
// x, y, z (cm), yaw, pitch, roll (degrees). OpenTrack's default axes already
// match our head-pose convention (native/binaural/head_pose.h: yaw positive to
// the right, pitch positive up, roll positive right ear down), so angles pass
// through unchanged; a tracker with a different habit is fixed with
// OpenTrack's own per-axis inversion.
//
// Poses are pushed relative to the first pose received after start(), on the
// receiver's own thread. stop() joins that thread: no pose is pushed after it
// returns.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "native/binaural/head_pose.h"

namespace vemra::motion {

inline constexpr uint16_t kDefaultHeadTrackerPort = 4242;
inline constexpr const char* kHeadTrackerPortEnv = "VEMRA_HEADTRACKER_PORT";
inline constexpr size_t kOpenTrackDatagramSize = 48;

using PosePush = void (*)(void* context, float yaw, float pitch, float roll);

// Decodes one datagram; nullopt for a wrong size or a non-finite angle.
std::optional<binaural::HeadPose> parse_opentrack(const void* data, size_t size);

// Port from $VEMRA_HEADTRACKER_PORT, else the default; nullopt when the
// variable is set but is not a number from 1 to 65535.
std::optional<uint16_t> head_tracker_port_from_env();

class OpenTrackReceiver {
 public:
  OpenTrackReceiver() = default;
  ~OpenTrackReceiver();
  OpenTrackReceiver(const OpenTrackReceiver&) = delete;
  OpenTrackReceiver& operator=(const OpenTrackReceiver&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port) and starts the thread.
  // A running receiver is stopped first, so every start recentres.
  // False, with error(), when the socket cannot be bound.
  bool start(uint16_t port, PosePush push, void* context);
  void stop();
  bool running() const { return thread_.joinable(); }
  uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }

 private:
  void loop();

  int socket_ = -1;
  int wake_ = -1;  // eventfd that ends the loop
  uint16_t port_ = 0;
  PosePush push_ = nullptr;
  void* context_ = nullptr;
  std::thread thread_;
  std::string error_;
};

}  // namespace vemra::motion
