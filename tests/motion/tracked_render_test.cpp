// Poses from a head tracker move the binaural image: the receiver and the
// renderer agree on the sign of yaw.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "native/binaural/binaural_renderer.h"
#include "native/motion/opentrack_receiver.h"
#include "tests/support/test_support.h"

namespace vemra::motion {
namespace {

struct Target {
  binaural::BinauralRenderer renderer;
  std::mutex m;
  std::condition_variable cv;
  int poses = 0;
};

void to_renderer(void* context, float yaw, float pitch, float roll) {
  auto* t = static_cast<Target*>(context);
  t->renderer.set_head_pose(yaw, pitch, roll);
  std::lock_guard lock(t->m);
  ++t->poses;
  t->cv.notify_all();
}

void send_pose(uint16_t port, double yaw) {
  const double v[6] = {0, 0, 0, yaw, 0, 0};
  unsigned char bytes[48];
  for (int i = 0; i < 6; ++i) {
    uint64_t bits;
    std::memcpy(&bits, &v[i], 8);
    for (int b = 0; b < 8; ++b) bytes[i * 8 + b] = static_cast<unsigned char>(bits >> (8 * b));
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::sendto(fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 48);
  ::close(fd);
}

// Left-minus-right level in dB of slot L rendered with the renderer's current pose.
double slot_l_balance(binaural::BinauralRenderer& r) {
  r.reset();
  const size_t frames = 24000;
  const auto src = test::noise(frames, 1, 0.25, 3);
  std::vector<float> bed(frames * 12, 0.0f), left(frames), right(frames);
  for (size_t i = 0; i < frames; ++i) bed[i * 12] = src[i];
  r.process_interleaved(bed.data(), frames, left.data(), right.data());
  double l = 0, rr = 0;
  for (size_t i = 0; i < frames; ++i) l += double(left[i]) * left[i], rr += double(right[i]) * right[i];
  return 10.0 * std::log10(l / rr);
}

TEST(TrackedRender, TurningTowardsSlotLBringsItToTheFront) {
  Target t;
  ASSERT_TRUE(t.renderer.prepare(48000, 256)) << t.renderer.error();
  OpenTrackReceiver rx;
  ASSERT_TRUE(rx.start(0, to_renderer, &t)) << rx.error();
  auto wait_for = [&](int n) {
    std::unique_lock lock(t.m);
    return t.cv.wait_for(lock, std::chrono::seconds(10), [&] { return t.poses >= n; });
  };
  send_pose(rx.port(), 25);  // the tracker's straight ahead
  ASSERT_TRUE(wait_for(1));
  EXPECT_GT(slot_l_balance(t.renderer), 3.0);
  send_pose(rx.port(), -5);  // 30 degrees to the left of it
  ASSERT_TRUE(wait_for(2));
  rx.stop();
  EXPECT_NEAR(t.renderer.head_pose().yaw, -30.0f, 1e-3);
  EXPECT_LT(std::abs(slot_l_balance(t.renderer)), 1.0);
}

}  // namespace
}  // namespace vemra::motion
