#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "native/motion/motion_bridge.h"
#include "native/motion/opentrack_receiver.h"

namespace vemra::motion {
namespace {

struct Received {
  void* context;
  float yaw, pitch, roll;
};

// Every pose pushed, by the receiver or the flat bridge.
class PoseLog {
 public:
  void add(Received r) {
    std::lock_guard lock(m_);
    poses_.push_back(r);
    cv_.notify_all();
  }
  // Waits (bounded, not a timing assertion) until `n` poses have arrived.
  bool wait_for(size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return poses_.size() >= n; });
  }
  std::vector<Received> poses() {
    std::lock_guard lock(m_);
    return poses_;
  }
  void clear() {
    std::lock_guard lock(m_);
    poses_.clear();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Received> poses_;
};

PoseLog& pose_log() {
  static PoseLog l;
  return l;
}

void record(void* context, float yaw, float pitch, float roll) { pose_log().add({context, yaw, pitch, roll}); }

std::vector<unsigned char> datagram(double yaw, double pitch, double roll, double x = 1.5) {
  const double v[6] = {x, -2.0, 30.0, yaw, pitch, roll};
  std::vector<unsigned char> out;
  for (double d : v) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
  }
  return out;
}

class Sender {
 public:
  explicit Sender(uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~Sender() { ::close(fd_); }
  void send(const std::vector<unsigned char>& bytes) {
    ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_),
              static_cast<ssize_t>(bytes.size()));
  }
  void pose(double yaw, double pitch, double roll) { send(datagram(yaw, pitch, roll)); }

 private:
  int fd_;
  sockaddr_in to_{};
};

// A UDP socket holding a loopback port; port() tells which.
class PortHolder {
 public:
  PortHolder() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~PortHolder() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

void expect_pose(const Received& r, float yaw, float pitch, float roll) {
  EXPECT_NEAR(r.yaw, yaw, 1e-3);
  EXPECT_NEAR(r.pitch, pitch, 1e-3);
  EXPECT_NEAR(r.roll, roll, 1e-3);
}

TEST(OpenTrackDatagram, Parsing) {
  const auto ok = parse_opentrack(datagram(-20.5, 10.25, 3.0).data(), 48);
  ASSERT_TRUE(ok);
  EXPECT_FLOAT_EQ(ok->yaw, -20.5f);
  EXPECT_FLOAT_EQ(ok->pitch, 10.25f);
  EXPECT_FLOAT_EQ(ok->roll, 3.0f);

  const auto clamped = parse_opentrack(datagram(270, -100, 0).data(), 48);
  ASSERT_TRUE(clamped);
  EXPECT_FLOAT_EQ(clamped->yaw, 180.0f);
  EXPECT_FLOAT_EQ(clamped->pitch, -90.0f);

  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  auto longer = datagram(1, 2, 3), shorter = datagram(1, 2, 3);
  longer.push_back(0);
  shorter.pop_back();
  const std::vector<std::vector<unsigned char>> bad = {
      {}, shorter, longer,
      datagram(nan, 0, 0), datagram(0, inf, 0), datagram(0, 0, -inf), datagram(0, 0, 0, nan)};
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(parse_opentrack(bad[i].data(), bad[i].size())) << i;
  EXPECT_FALSE(parse_opentrack(nullptr, 48));
}

TEST(OpenTrackDatagram, PortFromEnvironment) {
  unsetenv(kHeadTrackerPortEnv);
  EXPECT_EQ(head_tracker_port_from_env(), kDefaultHeadTrackerPort);
  struct Case {
    const char* value;
    std::optional<uint16_t> port;
  } cases[] = {{"5000", 5000}, {"65535", 65535}, {"", kDefaultHeadTrackerPort}, {"0", std::nullopt},
               {"65536", std::nullopt}, {"-1", std::nullopt}, {"12x", std::nullopt}, {"port", std::nullopt}};
  for (const auto& c : cases) {
    setenv(kHeadTrackerPortEnv, c.value, 1);
    EXPECT_EQ(head_tracker_port_from_env(), c.port) << c.value;
  }
  unsetenv(kHeadTrackerPortEnv);
}

TEST(OpenTrackReceiver, RecentresAndPushesRelativePoses) {
  pose_log().clear();
  OpenTrackReceiver rx;
  int context = 0;
  ASSERT_TRUE(rx.start(0, record, &context)) << rx.error();
  ASSERT_NE(rx.port(), 0);
  Sender tx(rx.port());
  tx.pose(10, 0, 0);    // straight ahead from now on
  tx.send(std::vector<unsigned char>(47, 0));
  auto longer = datagram(99, 0, 0);
  longer.push_back(1);
  tx.send(longer);
  tx.send(datagram(std::nan(""), 0, 0));
  tx.pose(40, 0, 0);    // turned 30 to the right
  tx.pose(10, 20, 0);   // looking 20 up
  tx.pose(-170, 0, 0);  // turned 180 (wraps)
  ASSERT_TRUE(pose_log().wait_for(4));
  tx.pose(10, 0, 12);   // right ear 12 down, also the sentinel
  ASSERT_TRUE(pose_log().wait_for(5));
  rx.stop();
  const auto got = pose_log().poses();
  ASSERT_EQ(got.size(), 5u);
  for (const auto& r : got) EXPECT_EQ(r.context, &context);
  expect_pose(got[0], 0, 0, 0);
  expect_pose(got[1], 30, 0, 0);
  expect_pose(got[2], 0, 20, 0);
  EXPECT_NEAR(std::abs(got[3].yaw), 180.0f, 1e-3);
  expect_pose(got[4], 0, 0, 12);
}

TEST(OpenTrackReceiver, RestartRecentresAndStopEndsDelivery) {
  pose_log().clear();
  OpenTrackReceiver rx;
  ASSERT_TRUE(rx.start(0, record, nullptr)) << rx.error();
  {
    Sender tx(rx.port());
    tx.pose(50, 0, 0);
    tx.pose(60, 0, 0);
    ASSERT_TRUE(pose_log().wait_for(2));
  }
  ASSERT_TRUE(rx.start(0, record, nullptr)) << rx.error();
  {
    Sender tx(rx.port());
    tx.pose(60, 0, 0);
    ASSERT_TRUE(pose_log().wait_for(3));
  }
  auto got = pose_log().poses();
  expect_pose(got[1], 10, 0, 0);
  expect_pose(got[2], 0, 0, 0);

  // Stop while a tracker floods the port: nothing is pushed once stop() returns.
  std::atomic<bool> sending{true};
  const uint16_t port = rx.port();
  std::thread flood([&] {
    Sender tx(port);
    for (int i = 0; sending; ++i) tx.pose(i % 90, 0, 0);
  });
  ASSERT_TRUE(pose_log().wait_for(10));
  rx.stop();
  const size_t after_stop = pose_log().poses().size();
  sending = false;
  flood.join();
  EXPECT_EQ(pose_log().poses().size(), after_stop);
  EXPECT_FALSE(rx.running());
  rx.stop();  // twice is harmless
}

TEST(OpenTrackReceiver, BusyPortFails) {
  PortHolder busy;
  OpenTrackReceiver rx;
  EXPECT_FALSE(rx.start(busy.port(), record, nullptr));
  EXPECT_NE(rx.error().find(std::to_string(busy.port())), std::string::npos) << rx.error();
  EXPECT_FALSE(rx.running());
}

}  // namespace
}  // namespace vemra::motion

// The player's entry point, as the facade provides it.
extern "C" void vemra_pro_motion_push_pose(void* context, float yaw, float pitch, float roll) {
  vemra::motion::record(context, yaw, pitch, roll);
}

namespace vemra::motion {
namespace {

TEST(MotionBridge, FlatInterface) {
  pose_log().clear();
  EXPECT_EQ(motion_bridge_auth_rc(), 0);
  motion_bridge_stop();  // stopping a stopped bridge is harmless

  PortHolder probe;
  const uint16_t port = probe.port();
  probe.release();
  setenv(kHeadTrackerPortEnv, std::to_string(port).c_str(), 1);
  int player = 0;
  ASSERT_EQ(motion_bridge_start(&player), 0);
  Sender tx(port);
  tx.pose(-15, 0, 0);
  tx.pose(-45, 0, 0);  // turned 30 left
  ASSERT_TRUE(pose_log().wait_for(2));
  ASSERT_EQ(motion_bridge_start(&player), 0);  // restart recentres
  tx.pose(-45, 0, 0);
  ASSERT_TRUE(pose_log().wait_for(3));
  motion_bridge_stop();
  motion_bridge_stop();
  const auto got = pose_log().poses();
  ASSERT_EQ(got.size(), 3u);
  for (const auto& r : got) EXPECT_EQ(r.context, &player);
  expect_pose(got[0], 0, 0, 0);
  expect_pose(got[1], -30, 0, 0);
  expect_pose(got[2], 0, 0, 0);

  // The port is taken, or the variable is not a port: -1.
  PortHolder busy;
  setenv(kHeadTrackerPortEnv, std::to_string(busy.port()).c_str(), 1);
  EXPECT_EQ(motion_bridge_start(&player), -1);
  setenv(kHeadTrackerPortEnv, "not-a-port", 1);
  EXPECT_EQ(motion_bridge_start(&player), -1);
  unsetenv(kHeadTrackerPortEnv);
}

}  // namespace
}  // namespace vemra::motion
