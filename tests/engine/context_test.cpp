// What creation learns about the source: channel count, rate, duration, layout order.
#include <condition_variable>
#include <mutex>

#include "tests/engine/harness.h"

namespace vemra::engine::test {
namespace {

TEST(Context, SourceDescription) {
  struct Case {
    const char* name;
    uint16_t channels;
    uint32_t mask;
    uint32_t rate;
    uint32_t source_channels;
    uint32_t surround_order;
  };
  const Case cases[] = {
      {"mono", 1, 0, 44100, 1, 0},
      {"stereo", 2, 0, 48000, 2, 0},
      {"5.1 with back surrounds", 6, 0x3F, 48000, 12, 0},
      {"7.1 with back and side surrounds", 8, 0x63F, 96000, 12, 1},
      {"16 discrete", 16, 0, 48000, 16, 0},
  };
  TempDir dir;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    vemra::test::WavSpec spec;
    spec.channels = tc.channels;
    spec.sample_rate = tc.rate;
    spec.bits = 24;
    spec.extensible = tc.channels > 2;
    spec.channel_mask = tc.mask;
    auto path = vemra::test::write_wav(dir / (std::string(tc.name) + ".wav"), spec,
                                       std::vector<float>(size_t(tc.channels) * tc.rate / 2, 0.0f));
    ContextPtr c(atmos2_create_offline(path.c_str(), nullptr, 0));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->source_channels, tc.source_channels);
    EXPECT_EQ(c->sample_rate, double(tc.rate));
    EXPECT_DOUBLE_EQ(atmos2_duration(c.get()), 0.5);
    EXPECT_TRUE(c->source_is_lpcm);
    EXPECT_EQ(atmos2_lufs_surround_order(c.get()), tc.surround_order);
    EXPECT_EQ(c->ring.capacity(), std::max<uint32_t>(3 * tc.rate, 8192));
  }
}

TEST(Context, CapturedLayoutsExpandFiveOneToTwelveSlotsWithSideSurrounds) {
  decode::ChannelLayout rear51;
  rear51.tag = 0;
  for (uint32_t label : {1u, 2u, 3u, 4u, 33u, 34u}) rear51.descriptions.push_back({label, 0, {0, 0, 0}});
  auto cap = engine2_capture_source_layout(&rear51, 12 + 20 * 6, 6);
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->size, 252u);
  EXPECT_EQ(cap->channels, 12u);
  ASSERT_EQ(cap->layout.descriptions.size(), 12u);
  EXPECT_EQ(cap->layout.descriptions[4].label, 5u);
  EXPECT_EQ(cap->layout.descriptions[5].label, 6u);
  EXPECT_EQ(cap->layout.descriptions[6].label, 0u);

  // Refusals: unknown labels, all-zero labels, too few channels, discrete-in-order, a short record.
  decode::ChannelLayout bad = rear51;
  bad.descriptions[2].label = 0xFFFFFFFF;
  EXPECT_FALSE(engine2_capture_source_layout(&bad, 12 + 20 * 6, 6));
  decode::ChannelLayout zeros;
  zeros.descriptions.assign(4, {});
  EXPECT_FALSE(engine2_capture_source_layout(&zeros, 12 + 20 * 4, 4));
  decode::ChannelLayout st{(101u << 16) | 2, 0, {}};
  EXPECT_FALSE(engine2_capture_source_layout(&st, 12, 2));
  decode::ChannelLayout discrete{0x930006, 0, {}};
  EXPECT_FALSE(engine2_capture_source_layout(&discrete, 12, 6));
  EXPECT_FALSE(engine2_capture_source_layout(&rear51, 12 + 20 * 5, 6));
  EXPECT_FALSE(engine2_capture_source_layout(nullptr, 100, 6));

  // Twelve described channels are kept as they are.
  decode::ChannelLayout twelve;
  for (uint32_t i = 0; i < 12; ++i) twelve.descriptions.push_back({i + 1, 0, {0, 0, 0}});
  auto kept = engine2_capture_source_layout(&twelve, 12 + 20 * 12, 12);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size, 252u);
  EXPECT_EQ(kept->layout.descriptions[11].label, 12u);
}

}  // namespace
}  // namespace vemra::engine::test

namespace vemra::engine::test {
namespace {

// A reader whose next() never returns until it is cancelled: a decoder stuck in the library.
class StuckReader final : public decode::AssetReader {
 public:
  const decode::TrackInfo& track() const override { return info_; }
  bool start(const decode::ReadRequest&) override { return true; }
  decode::ReadBlock next() override {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return cancelled_; });
    return {decode::ReadResult::kCancelled};
  }
  std::string error() const override { return {}; }
  void cancel() override {
    std::lock_guard<std::mutex> l(m_);
    cancelled_ = true;
    cv_.notify_all();
  }
  bool cancelled() {
    std::lock_guard<std::mutex> l(m_);
    return cancelled_;
  }

 private:
  decode::TrackInfo info_;
  std::mutex m_;
  std::condition_variable cv_;
  bool cancelled_ = false;
};

TEST(DecodeThread, AStuckReaderIsCancelledSoTheJoinReturns) {
  TempDir dir;
  auto c = manual_context(write_float_wav(dir, "st.wav", 2, 48000, std::vector<float>(200, 0.0f)), 100);
  ASSERT_TRUE(c);
  {
    std::lock_guard<std::mutex> g(c->decode_lock);
    c->decode_stop.store(true);
    engine2_join_decode_thread_exited_or_cancel(c.get());  // the real decoder, finished
  }
  StuckReader stuck;
  c->decode_exited.store(false);
  c->decode_thread = std::thread([&] {
    {
      std::lock_guard<std::mutex> g(c->reader_lock);
      c->current_reader = &stuck;
    }
    stuck.next();
    std::lock_guard<std::mutex> g(c->reader_lock);
    c->current_reader = nullptr;
    c->decode_exited.store(true);
  });
  // Wait until the thread is inside the reader.
  for (bool inside = false; !inside;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> g(c->reader_lock);
    inside = c->current_reader != nullptr;
  }
  c->decode_stop.store(true);
  engine2_join_decode_thread_exited_or_cancel(c.get());
  EXPECT_TRUE(stuck.cancelled());
  EXPECT_FALSE(c->decode_thread.joinable());
}

}  // namespace
}  // namespace vemra::engine::test
