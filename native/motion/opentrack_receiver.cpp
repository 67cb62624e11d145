#include "native/motion/opentrack_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vemra::motion {
namespace {

double read_le_double(const unsigned char* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  return std::bit_cast<double>(bits);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::optional<binaural::HeadPose> parse_opentrack(const void* data, size_t size) {
  if (!data || size != kOpenTrackDatagramSize) return std::nullopt;
  const auto* p = static_cast<const unsigned char*>(data);
  double v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = read_le_double(p + 8 * i);
    if (!std::isfinite(v[i])) return std::nullopt;
  }
  return binaural::clamp_pose(
      {static_cast<float>(v[3]), static_cast<float>(v[4]), static_cast<float>(v[5])});
}

std::optional<uint16_t> head_tracker_port_from_env() {
  const char* env = std::getenv(kHeadTrackerPortEnv);
  if (!env || !*env) return kDefaultHeadTrackerPort;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(env, &end, 10);
  if (errno != 0 || *end != '\0' || v < 1 || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

OpenTrackReceiver::~OpenTrackReceiver() { stop(); }

bool OpenTrackReceiver::start(uint16_t port, PosePush push, void* context) {
  stop();
  error_.clear();
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (socket_ < 0 || wake_ < 0) {
    error_ = std::string("cannot create socket: ") + std::strerror(errno);
    close_fd(socket_);
    close_fd(wake_);
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error_ = "cannot bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    close_fd(socket_);
    close_fd(wake_);
    return false;
  }
  port_ = ntohs(addr.sin_port);
  push_ = push;
  context_ = context;
  thread_ = std::thread(&OpenTrackReceiver::loop, this);
  return true;
}

void OpenTrackReceiver::stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // The eventfd counter cannot overflow from one write; the loop wakes on it.
    [[maybe_unused]] ssize_t w = ::write(wake_, &one, sizeof one);
    thread_.join();
  }
  close_fd(socket_);
  close_fd(wake_);
  port_ = 0;
}

void OpenTrackReceiver::loop() {
  std::optional<binaural::Mat3> reference;  // straight ahead, taken from the first pose
  unsigned char buf[kOpenTrackDatagramSize + 1];
  pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) {
      if (fds[0].revents & (POLLERR | POLLNVAL)) return;
      continue;
    }
    // MSG_TRUNC reports the full length, so oversized datagrams are recognised.
    const ssize_t n = ::recv(socket_, buf, sizeof buf, MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) continue;
    const auto pose = parse_opentrack(buf, static_cast<size_t>(n));
    if (!pose) continue;
    const binaural::Mat3 current = binaural::pose_to_matrix(*pose);
    binaural::HeadPose relative{};
    if (!reference)
      reference = current;
    else
      relative = binaural::matrix_to_pose(binaural::multiply(binaural::transpose(*reference), current));
    if (push_) push_(context_, relative.yaw, relative.pitch, relative.roll);
  }
}

}  // namespace vemra::motion
