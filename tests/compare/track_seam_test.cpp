#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "native/compare/track_seam.h"

using namespace vemra::compare;

namespace {

// A plan whose first gain tells which one it is.
std::unique_ptr<PlanRecord> plan(float tag) {
  auto p = std::make_unique<PlanRecord>();
  p->channels = 1;
  p->matrix.assign(12, tag);
  return p;
}

struct Seam : ::testing::Test {
  std::mutex output_lock;
  vemra::rt::CallbackEpoch epoch;
  TrackSeam seam{output_lock, epoch};

  // What the decode thread does when the current file is exhausted.
  uint64_t hand_over(uint64_t position, uint64_t buffered, double* duration = nullptr) {
    auto next = seam.take_next_path();
    EXPECT_TRUE(next);
    return seam.commit_swap(position, buffered, [&](double d) {
      if (duration) *duration = d;
    });
  }
};

}  // namespace

TEST_F(Seam, ArmingStagesPathDurationAndPlan) {
  EXPECT_FALSE(seam.has_next_track());
  EXPECT_FALSE(seam.take_next_path());
  EXPECT_EQ(seam.arm("", 1.0, plan(1)), -1);
  EXPECT_FALSE(seam.has_next_track());

  std::string path = "/music/next.wav";
  ASSERT_EQ(seam.arm(path, 12.5, plan(1)), 0);
  path[1] = 'X';  // the seam keeps its own copy
  EXPECT_TRUE(seam.has_next_track());
  EXPECT_EQ(seam.expected_generation(), 1u);
  EXPECT_TRUE(seam.pending_ready());

  seam.cancel();
  EXPECT_FALSE(seam.take_next_path());  // cancelled: not taken over
  ASSERT_EQ(seam.arm("/music/next.wav", 12.5, plan(1)), 0);  // arming again clears cancelled
  EXPECT_EQ(seam.expected_generation(), 2u);
  EXPECT_EQ(seam.take_next_path(), "/music/next.wav");
  EXPECT_FALSE(seam.take_next_path());  // the slot gave its path away
}

TEST_F(Seam, SwitchesExactlyWhenTheBufferedFramesHavePlayed) {
  ASSERT_EQ(seam.arm("next.wav", 12.5, plan(7)), 0);
  double duration = 0;
  // The callback is at 48000 with 2 s (96000 frames) still in the ring.
  const uint64_t at = hand_over(48000, 96000, &duration);
  EXPECT_EQ(at, 144000u);
  EXPECT_EQ(duration, 12.5);
  EXPECT_EQ(seam.seam_offset(), 144000u);
  EXPECT_EQ(seam.last_hand_over(), 48000u);
  EXPECT_TRUE(seam.has_next_track());  // still armed until the callback gets there

  // The old plan renders up to the seam; the next file's plan from it, at its own time 0.
  EXPECT_EQ(seam.plan_at(143999).plan, nullptr);
  const auto s = seam.plan_at(144000);
  ASSERT_NE(s.plan, nullptr);
  EXPECT_EQ(s.plan->matrix[0], 7.0f);
  EXPECT_EQ(s.frame, 144000u);

  seam.after_advance(143999);
  EXPECT_FALSE(seam.consume_track_switched());
  seam.after_advance(144000);
  EXPECT_FALSE(seam.has_next_track());
  EXPECT_TRUE(seam.consume_track_switched());
  EXPECT_FALSE(seam.consume_track_switched());
  seam.after_advance(150000);
  EXPECT_FALSE(seam.consume_track_switched());  // once per seam
}

// A callback still holding the active seam plan keeps it alive through any number of later
// hand-overs: the hand-over that replaces it returns only after that callback has left.
TEST_F(Seam, APlanACallbackHoldsOutlivesTheHandOversThatReplaceIt) {
  ASSERT_EQ(seam.arm("track1", 1.0, plan(1.0f)), 0);
  hand_over(0, 1000);
  seam.after_advance(48000);
  ASSERT_TRUE(seam.consume_track_switched());

  std::atomic<bool> holding{false}, left{false};
  std::atomic<int> commits{0}, commits_while_held{-1};
  float seen = 0;
  size_t seen_size = 0;
  std::thread callback([&] {
    vemra::rt::CallbackEpoch::Scope scope(epoch);
    const auto s = seam.plan_at(48000);
    ASSERT_NE(s.plan, nullptr);
    holding.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a long period
    seen = s.plan->matrix[0];
    seen_size = s.plan->matrix.size();
    commits_while_held.store(commits.load());
    left.store(true);
  });
  while (!holding.load()) std::this_thread::yield();
  uint64_t position = 48000;
  for (int g = 2; g <= 5; ++g) {
    ASSERT_EQ(seam.arm("track" + std::to_string(g), 1.0, plan(float(g))), 0);
    hand_over(position, 1000);
    commits.fetch_add(1);
    position += 48000;
    seam.after_advance(position);
    EXPECT_TRUE(seam.consume_track_switched());
    EXPECT_EQ(seam.plan_at(position).plan->matrix[0], float(g));
  }
  callback.join();
  EXPECT_EQ(commits_while_held.load(), 0) << "a hand-over returned while the callback held the plan it replaced";
  EXPECT_EQ(seen, 1.0f);
  EXPECT_EQ(seen_size, 12u);
}

TEST_F(Seam, PlansThatAreNotReadyOrStaleAreNotActivated) {
  // No plan for the next file: it keeps the current plan.
  ASSERT_EQ(seam.arm("a.wav", 1.0, nullptr), 0);
  EXPECT_FALSE(seam.pending_ready());
  hand_over(0, 500);
  EXPECT_FALSE(seam.seam_plan_active());
  EXPECT_EQ(seam.plan_at(1000).plan, nullptr);
  seam.after_advance(1000);

  // A seam plan of generation 2, then a hand-over for generation 3 without a plan: the
  // generation-2 plan is retired and no seam plan applies.
  ASSERT_EQ(seam.arm("b.wav", 1.0, plan(2)), 0);
  hand_over(1000, 500);
  EXPECT_TRUE(seam.seam_plan_active());
  seam.after_advance(1500);
  ASSERT_EQ(seam.arm("c.wav", 1.0, nullptr), 0);
  hand_over(5000, 500);
  EXPECT_FALSE(seam.seam_plan_active());
  EXPECT_EQ(seam.plan_at(6000).plan, nullptr);
}

TEST_F(Seam, SecondCommitOfTheSameGenerationReanchors) {
  ASSERT_EQ(seam.arm("a.wav", 1.0, plan(3)), 0);
  hand_over(1000, 500);
  EXPECT_NE(seam.plan_at(1500).plan, nullptr);
  seam.commit_swap(3000, 0, {});
  EXPECT_EQ(seam.plan_at(2999).plan, nullptr);
  EXPECT_EQ(seam.plan_at(3000).plan->matrix[0], 3.0f);
}

TEST_F(Seam, SeekForgetsTheStagedTrackAndEverySeamPlan) {
  ASSERT_EQ(seam.arm("a.wav", 1.0, plan(1)), 0);
  hand_over(0, 100);
  EXPECT_EQ(seam.arm("b.wav", 1.0, plan(2)), -2) << "a.wav's first frame has not played yet";
  seam.after_advance(100);
  ASSERT_EQ(seam.arm("b.wav", 1.0, plan(2)), 0);
  seam.reset();
  EXPECT_FALSE(seam.has_next_track());
  EXPECT_FALSE(seam.take_next_path());
  EXPECT_FALSE(seam.pending_ready());
  EXPECT_EQ(seam.seam_offset(), 0u);
  EXPECT_FALSE(seam.seam_plan_active());
  seam.after_advance(1000000);
  EXPECT_FALSE(seam.consume_track_switched());
}

TEST_F(Seam, FailedHandOverClearsTheNextTrack) {
  ASSERT_EQ(seam.arm("gone.wav", 3.0, plan(1)), 0);
  ASSERT_TRUE(seam.take_next_path());
  seam.clear_next_track();
  EXPECT_FALSE(seam.has_next_track());
  EXPECT_FALSE(seam.pending_ready());
  EXPECT_EQ(seam.seam_frame(), 0u);
}

// The callback reads the seam plan and raises the switch while the decode thread hands over
// track after track; each hand-over waits for the callback to move on, as real time does.
TEST_F(Seam, CallbackRunsAgainstHandOvers) {
  std::atomic<bool> run{true};
  std::atomic<uint64_t> position{0}, calls{0};
  std::atomic<int> switches{0};
  std::thread callback([&] {
    float sink = 0;
    while (run.load()) {
      vemra::rt::CallbackEpoch::Scope scope(epoch);
      const uint64_t p = position.load();
      if (auto s = seam.plan_at(p); s.plan) sink += s.plan->matrix[0];
      position.store(p + 256);
      seam.after_advance(p + 256);
      if (seam.consume_track_switched()) switches.fetch_add(1);
      calls.fetch_add(1);
      std::this_thread::yield();
    }
    EXPECT_GE(sink, 0.0f);
  });
  for (int g = 1; g <= 20; ++g) {
    EXPECT_EQ(seam.arm("t" + std::to_string(g), 1.0, plan(float(g))), 0) << g;
    if (auto next = seam.take_next_path()) seam.commit_swap(position.load(), 512, {});
    const uint64_t c = calls.load();
    while (calls.load() < c + 4) std::this_thread::yield();
  }
  run.store(false);
  callback.join();
  EXPECT_EQ(switches.load(), 20);
}
