// The callback allocates nothing and takes no lock: counted by hooks armed on the calling
// thread only, over 30 s of programme through every stage.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/engine/harness.h"

// The replaced global operators pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool g_armed = false;
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_locks{0};
}  // namespace

void* operator new(size_t n) {
  if (g_armed) g_allocations.fetch_add(1);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

#if !defined(__SANITIZE_THREAD__)
// Interposes the mutex entry points of libc for this executable.
extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
  using Fn = int (*)(pthread_mutex_t*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (g_armed) g_locks.fetch_add(1);
  return real(m);
}
#endif

namespace vemra::engine::test {
namespace {

struct Armed {
  Armed() { g_armed = true; }
  ~Armed() { g_armed = false; }
};

TEST(RealTime, CallbackNeitherAllocatesNorLocksOverAThirtySecondRun) {
  TempDir dir;
  const uint32_t rate = 48000, seconds = 30;
  auto src = vemra::test::noise(size_t(rate) * seconds, 6, 0.5, 7);
  auto c = manual_context(write_float_wav(dir, "long.wav", 6, rate, src), rate);
  ASSERT_TRUE(c);
  // A schedule over the widened twelve-wide ring, all taps on, the stereo fold and mutes.
  std::vector<double> times;
  std::vector<float> mats;
  for (int k = 0; k < 400; ++k) {
    times.push_back(k * 0.1);
    for (int j = 0; j < 12 * 12; ++j) mats.push_back(float((j + k) % 7) / 10.0f);
  }
  ASSERT_EQ(atmos2_set_render_schedule(c.get(), times.data(), mats.data(), 400, 12, times.size(), mats.size()), 0);
  ASSERT_EQ(atmos2_set_render_matrix(c.get(), mats.data(), 12, 144), 0);
  // Diffuse shares that come and go, so the decorrelators start, ring out and stop.
  std::vector<float> diffuse(mats.size(), 0.0f);
  for (size_t k = 0; k < 400; ++k)
    if (k % 40 < 15) std::copy_n(mats.begin() + k * 144, 144, diffuse.begin() + k * 144);
  ASSERT_EQ(atmos2_set_render_diffuse(c.get(), nullptr, diffuse.data(), 400, 12, 0, diffuse.size()), 0);
  ASSERT_EQ(atmos2_set_render_mode(c.get(), 3), 0);
  atmos2_set_channel_mutes(c.get(), 0x10);

  std::vector<float> planar(2 * 1024);
  float* bufs[2] = {planar.data(), planar.data() + 1024};
  output::BufferList list{2, 1024, bufs};
  std::vector<float> drain(8192 * 12);
  uint64_t frames = 0;
  uint32_t calls = 0;
  g_allocations = 0;
  g_locks = 0;
  while (frames < uint64_t(rate) * seconds) {
    wait_for_ring(c.get(), 1024);
    if (c->ring.used() == 0) break;
    if (++calls == 700) atmos2_set_channel_test(c.get(), 1);  // control side, not armed
    if (calls == 720) atmos2_set_channel_test(c.get(), -1);
    {
      Armed armed;
      engine2_output_callback(c.get(), 0, list);
    }
    frames = c->position_frames.load();
    uint32_t ch, sr;
    atmos2_drain_samples(c.get(), drain.data(), 8192, &ch, &sr);
  }
  EXPECT_GE(frames, uint64_t(rate) * seconds - 1024 * 21);  // 20 calls were the paused channel test
  EXPECT_EQ(g_allocations.load(), 0u);
  EXPECT_EQ(g_locks.load(), 0u);
  EXPECT_EQ(atmos2_lufs_dropped_frames(c.get()), 0u);
}

TEST(RealTime, CompareTrackAndSeamAddNeitherAllocationNorLock) {
  TempDir dir;
  const uint32_t rate = 48000;
  auto a = vemra::test::noise(size_t(rate) * 2, 2, 0.5, 3);
  auto c = manual_context(write_float_wav(dir, "a.wav", 2, rate, a), rate);
  ASSERT_TRUE(c);
  const auto b = write_float_wav(dir, "b.wav", 2, rate, a);
  const auto next = write_float_wav(dir, "next.wav", 2, rate, vemra::test::noise(rate, 2, 0.5, 4));
  const double times[] = {0.0, 0.5, 1.0};
  std::vector<float> mats(3 * 24);
  for (size_t j = 0; j < mats.size(); ++j) mats[j] = float(j % 5) / 5.0f;
  ASSERT_EQ(atmos2_set_render_matrix(c.get(), mats.data(), 2, 24), 0);
  ASSERT_EQ(atmos2_load_compare_track(c.get(), b.c_str(), nullptr), 0);
  ASSERT_EQ(atmos2_set_compare_render_plan(c.get(), mats.data(), 2, times, mats.data(), 3, 24, 3, mats.size()), 0);
  ASSERT_EQ(atmos2_arm_next_track(c.get(), next.c_str(), 1.0, mats.data(), 2, times, mats.data(), 3, 24, 3,
                                  mats.size()), 0);
  for (int i = 0; i < 20000 && atmos2_is_compare_ready(c.get()) != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(atmos2_is_compare_ready(c.get()), 1);

  std::vector<float> planar(12 * 1024);
  float* bufs[12];
  for (int i = 0; i < 12; ++i) bufs[i] = planar.data() + i * 1024;
  output::BufferList list{12, 1024, bufs};
  g_allocations = 0;
  g_locks = 0;
  uint32_t calls = 0;
  while (c->position_frames.load() < uint64_t(rate) * 3) {
    wait_for_ring(c.get(), 1024);
    if (c->ring.used() == 0) break;
    // Control side, not armed.
    if (++calls == 20) {
      ASSERT_EQ(atmos2_set_active_source(c.get(), 1), 0);
    }
    if (calls == 60) {
      ASSERT_EQ(atmos2_set_active_source(c.get(), 0), 0);
    }
    Armed armed;
    engine2_output_callback(c.get(), 0, list);
  }
  EXPECT_TRUE(atmos2_consume_track_switched(c.get()));
  EXPECT_TRUE(c->seam.seam_plan_active());
  EXPECT_EQ(g_allocations.load(), 0u);
  EXPECT_EQ(g_locks.load(), 0u);
}

TEST(RealTime, TheHooksSeeWhatTheyShouldCount) {
  g_allocations = 0;
  g_locks = 0;
  {
    Armed armed;
    static int* volatile kept;
    kept = new int(3);
    delete kept;
#if !defined(__SANITIZE_THREAD__)
    std::mutex m;
    m.lock();
    m.unlock();
#endif
  }
  EXPECT_EQ(g_allocations.load(), 1u);
#if !defined(__SANITIZE_THREAD__)
  EXPECT_EQ(g_locks.load(), 1u);
#endif
}

}  // namespace
}  // namespace vemra::engine::test
