// Loading, routing and playing real files through the facade, on the default output.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/test_support.h"
#include "vemra-engine/src/atmos/atmos_player.h"

namespace vemra::atmos {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RecordingSink : public EventSink {
 public:
  void position(double p, double) override { bump(positions_, last_position_ = p); }
  void playing() override { bump(playing_); }
  void paused() override { bump(paused_); }
  void ended() override { bump(ended_); }
  void track_switched() override {}
  void failed(const std::string& message) override {
    {
      std::lock_guard lk(m_);
      failures_.push_back(message);
    }
    bump(failed_);
  }
  std::vector<std::string> failures() {
    std::lock_guard lk(m_);
    return failures_;
  }

  // Waits for a counter to reach `n`; the limit only guards against a hang.
  bool wait(int RecordingSink::*counter, int n) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, 30s, [&] { return this->*counter >= n; });
  }
  int count(int RecordingSink::*counter) {
    std::lock_guard lk(m_);
    return this->*counter;
  }

  int positions_ = 0, playing_ = 0, paused_ = 0, ended_ = 0, failed_ = 0;
  double last_position_ = 0;

 private:
  void bump(int& c, double = 0) {
    {
      std::lock_guard lk(m_);
      ++c;
    }
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> failures_;
};

// A tone at -23 dBFS on both channels: -23 LUFS by definition.
fs::path tone_file(const fs::path& path, double seconds) {
  test::WavSpec spec;
  spec.channels = 2;
  spec.bits = 32;
  spec.is_float = true;
  auto x = test::sine(size_t(seconds * 48000), 2, 48000, 1000, std::pow(10.0, -23.0 / 20.0), 480);
  return test::write_wav(path, spec, x);
}

bool make_with_ffmpeg(const std::string& args, const fs::path& out) {
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + out.string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 && fs::exists(out);
}

using vemra::test::eventually;

struct Facade : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  AtmosPlayer player;
  void SetUp() override { player.init(sink); }
};

TEST_F(Facade, LoadRoutesByEngineKindAndKeepsPreviousFileWithoutSink) {
  auto wav = tone_file(dir / "a.wav", 2);
  player.set_engine(EngineKind::Engine2);
  auto r = player.load(wav.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NEAR(r.value().duration, 2.0, 1e-3);
  EXPECT_EQ(r.value().position, 0.0);
  EXPECT_EQ(player.loaded_kind(), HandleKind::Engine2);
  EXPECT_FALSE(player.adm_visual());  // plain PCM has no plan

  player.set_engine(EngineKind::AvPlayer);  // stops
  EXPECT_FALSE(player.loaded_kind());
  ASSERT_TRUE(player.load(wav.string()).ok());
  EXPECT_EQ(player.loaded_kind(), HandleKind::Legacy);
  EXPECT_EQ(player.set_render_mode(1).error(), "Render mode requires Engine v2");
  EXPECT_EQ(player.set_head_pose(1, 2, 3).error(), "Head pose control requires Engine v2");
  EXPECT_EQ(player.set_channel_test(3).error(), "atmos2_set_channel_test(3) failed: rc=-1");

  player.init(nullptr);
  EXPECT_EQ(player.load(wav.string()).error(), "No app handle");
  EXPECT_EQ(player.loaded_kind(), HandleKind::Legacy);  // the previous file stays

  player.init(sink);
  EXPECT_EQ(player.load(std::string("a\0b.wav", 7)).error(), kNulByte);
  EXPECT_FALSE(player.loaded_kind());
  auto bad = player.load((dir / "missing.wav").string());
  EXPECT_EQ(bad.error(), "FFmpeg could not create a player for this file");
  player.set_engine(EngineKind::Engine2);
  EXPECT_EQ(player.load((dir / "missing.wav").string()).error(), "Engine v2 could not create a player for this file");
}

TEST_F(Facade, AdmMasterHandsItsPlanToEngine2) {
  const std::string adm = std::string(VEMRA_TESTDATA_DIR) + "/ebu-adm-renderer/bwf/test_bwf.wav";
  player.set_engine(EngineKind::Engine2);
  ASSERT_TRUE(player.load(adm).ok());
  auto visual = player.adm_visual();
  ASSERT_TRUE(visual);
  EXPECT_FALSE(visual->objects.empty());
  EXPECT_EQ(player.channel_test_width(), 12);  // the plan made the bed twelve wide
  // The next load clears it; a plain file has none.
  ASSERT_TRUE(player.load(tone_file(dir / "plain.wav", 1).string()).ok());
  EXPECT_FALSE(player.adm_visual());
}

TEST_F(Facade, DsdThatRanToItsEndGivesItsDeviceBack) {
  const fs::path capture = dir / "dop.wav";
  setenv("VEMRA_CAPTURE_OUTPUT", capture.c_str(), 1);
  test::DsfSpec spec;
  std::vector<test::Bytes> bits(2, test::Bytes(2822400 / 8 / 10, 0x69));  // 0.1 s
  test::write_file(dir / "short.dsf", test::build_dsf(spec, bits));
  ASSERT_TRUE(player.load((dir / "short.dsf").string()).ok());
  ASSERT_TRUE(player.set_output_device(std::string("vemra-capture")).ok());
  ASSERT_TRUE(player.play().ok());
  ASSERT_TRUE(sink->wait(&RecordingSink::ended_, 1));
  // The capture device writes its sizes when it is closed: with the file still loaded.
  auto complete = [&] {
    const test::Bytes wav = test::read_file(capture);
    return wav.size() > 44 && uint32_t(wav[40] | wav[41] << 8 | wav[42] << 16 | wav[43] << 24) == wav.size() - 44;
  };
  EXPECT_TRUE(eventually(complete));
  EXPECT_EQ(player.loaded_kind(), HandleKind::Dop);
  EXPECT_TRUE(sink->failures().empty());
  unsetenv("VEMRA_CAPTURE_OUTPUT");
}

TEST_F(Facade, DsfRoutingGoesByExtensionOnly) {
  // A valid one-second DSD64 stereo file named in upper case takes the DSD path.
  test::DsfSpec spec;
  std::vector<test::Bytes> bits(2, test::Bytes(2822400 / 8, 0x69));
  test::write_file(dir / "TRACK.DSF", test::build_dsf(spec, bits));
  auto r = player.load((dir / "TRACK.DSF").string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(player.loaded_kind(), HandleKind::Dop);
  EXPECT_NEAR(r.value().duration, 1.0, 1e-9);
  EXPECT_FALSE(player.meter_json());
  EXPECT_EQ(player.render_mode(), 0u);
  EXPECT_EQ(player.set_render_mode(1).error(), "Render mode requires Engine v2");
  EXPECT_TRUE(player.set_volume(50).ok());  // accepted and ignored
  EXPECT_TRUE(player.set_channel_mutes(1).ok());
  EXPECT_TRUE(player.pause().ok());
  EXPECT_FALSE(player.is_playing());
  // A damaged one fails with the player's own text behind the prefix.
  test::write_file(dir / "bad.dsf", test::Bytes(64, 0));
  auto bad = player.load((dir / "bad.dsf").string());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("DoP load failed: ", 0), 0u) << bad.error();
  EXPECT_FALSE(player.loaded_kind());
  // A WAV whose name merely contains ".dsf" is not DSD.
  auto wav = tone_file(dir / "track.dsf.wav", 1);
  auto w = player.load(wav.string());
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_NE(player.loaded_kind(), HandleKind::Dop);
}

TEST_F(Facade, EAc3AlwaysPlaysOnTheLegacyEngine) {
  const fs::path ec3 = dir / "tone.mp4";
  if (!make_with_ffmpeg("-f lavfi -i sine=frequency=440:duration=2 -ac 6 -c:a eac3 -b:a 384k", ec3))
    GTEST_SKIP() << "ffmpeg cannot make E-AC-3 here";
  player.set_engine(EngineKind::Engine2);
  auto r = player.load(ec3.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(player.loaded_kind(), HandleKind::Legacy);
  EXPECT_EQ(player.set_render_mode(1).error(), "Render mode requires Engine v2");
  EXPECT_EQ(player.engine(), EngineKind::Engine2);  // the kind persists for the next file
}

// A file cut short plays what it holds, then stops with the reason: never a clean end.
TEST_F(Facade, AReadErrorEndsPlaybackWithTheReasonOnEitherEngine) {
  const fs::path cut = test::cut_short_m4a(dir / "cut.m4a", 4, 0.6);
  if (cut.empty()) GTEST_SKIP() << "ffmpeg could not make ALAC";
  int failed = 0;
  for (EngineKind kind : {EngineKind::Engine2, EngineKind::AvPlayer}) {
    SCOPED_TRACE(int(kind));
    player.set_engine(kind);
    auto r = player.load(cut.string());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NEAR(r.value().duration, 4.0, 0.05);  // the index still promises four seconds
    ASSERT_TRUE(player.seek(1.5).ok());
    ASSERT_TRUE(player.play().ok());
    ASSERT_TRUE(sink->wait(&RecordingSink::failed_, ++failed));
    const std::string why = sink->failures().back();
    const std::string prefix = "the file could not be read past ";
    ASSERT_EQ(why.rfind(prefix, 0), 0u) << why;
    const double cut_at = std::stod(why.substr(prefix.size()));
    EXPECT_GT(cut_at, 1.5);
    EXPECT_LT(cut_at, 3.5);
    EXPECT_FALSE(player.is_playing());
    auto pos = player.position();
    ASSERT_TRUE(pos);
    EXPECT_NEAR(pos->position, cut_at, 0.05) << why;  // everything before the cut was heard
    EXPECT_EQ(sink->count(&RecordingSink::ended_), 0);
  }
}

// The Capture device: a file that cannot be created fails play(); one that cannot be written
// stops playback with the reason.
TEST_F(Facade, ACaptureThatFailsIsAPlaybackFailure) {
  const auto wav = tone_file(dir / "t.wav", 3);
  struct Case {
    std::string capture;
    std::string failure;
    bool at_play;
  };
  const std::string missing = (dir / "gone" / "c.wav").string();
  const Case cases[] = {
      {missing, missing + ": the output file could not be created: No such file or directory", true},
      {"/dev/full", "/dev/full: the output file could not be written: No space left on device", false}};
  int failed = 0;
  for (const Case& c : cases) {
    for (EngineKind kind : {EngineKind::Engine2, EngineKind::AvPlayer}) {
      SCOPED_TRACE(c.capture + " " + std::to_string(int(kind)));
      setenv("VEMRA_CAPTURE_OUTPUT", c.capture.c_str(), 1);
      player.set_engine(kind);
      ASSERT_TRUE(player.load(wav.string()).ok());
      ASSERT_TRUE(player.set_output_device(std::string("vemra-capture")).ok());
      auto played = player.play();
      if (c.at_play || !played.ok()) {
        // A write can fail before play returns; then play itself reports it.
        EXPECT_EQ(played.ok() ? "" : played.error(), c.failure);
      } else {
        ASSERT_TRUE(sink->wait(&RecordingSink::failed_, ++failed));
        EXPECT_EQ(sink->failures().back(), c.failure);
      }
      EXPECT_FALSE(player.is_playing());
      player.stop();
      unsetenv("VEMRA_CAPTURE_OUTPUT");
    }
  }
}

// Compressed files play on the legacy engine: play, pause, seek and end with the right events.
TEST_F(Facade, CompressedFilesPlayPauseSeekAndEnd) {
  struct Case {
    const char* name;
    const char* args;
  };
  const Case cases[] = {{"tone.mp3", "-f lavfi -i sine=frequency=440:duration=2 -ac 2 -c:a libmp3lame -b:a 192k"},
                        {"tone.mp4", "-f lavfi -i sine=frequency=440:duration=2 -ac 6 -c:a eac3 -b:a 384k"}};
  player.set_engine(EngineKind::AvPlayer);
  int ended = 0, paused = 0;
  for (const auto& c : cases) {
    const fs::path file = dir / c.name;
    if (!make_with_ffmpeg(c.args, file)) GTEST_SKIP() << "ffmpeg cannot make " << c.name;
    auto r = player.load(file.string());
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_NEAR(r.value().duration, 2.0, 0.1) << c.name;
    ASSERT_TRUE(player.seek(1.0).ok());
    ASSERT_TRUE(player.play().ok());
    ASSERT_TRUE(sink->wait(&RecordingSink::ended_, ++ended)) << c.name;
    ASSERT_TRUE(player.pause().ok());
    ASSERT_TRUE(sink->wait(&RecordingSink::paused_, ++paused)) << c.name;
    EXPECT_FALSE(player.is_playing());
    auto meters = player.meter_json();
    ASSERT_TRUE(meters);
    EXPECT_NE(meters->find("\"available\":true"), std::string::npos);
  }
}

TEST_F(Facade, SeekClampsAndMarksDirty) {
  auto wav = tone_file(dir / "a.wav", 3);
  ASSERT_TRUE(player.load(wav.string()).ok());
  EXPECT_FALSE(player.lufs_snapshot().dirty);
  ASSERT_TRUE(player.seek(-5).ok());
  EXPECT_TRUE(player.lufs_snapshot().dirty);
  EXPECT_EQ(player.position()->position, 0.0);
  ASSERT_TRUE(player.seek(NAN).ok());
  EXPECT_EQ(player.position()->position, 0.0);
  ASSERT_TRUE(player.seek(1.5).ok());
  EXPECT_NEAR(player.position()->position, 1.5, 1e-3);
  player.reset_lufs();
  EXPECT_FALSE(player.lufs_snapshot().dirty);
}

// Plays a whole short programme: events arrive in order, "ended" once, and the loudness of a
// continuous play-through is the programme's.
void play_through(Facade& f, EngineKind kind) {
  auto wav = tone_file(f.dir / "tone.wav", 3.5);
  f.player.set_engine(kind);
  ASSERT_TRUE(f.player.load(wav.string()).ok());
  ASSERT_TRUE(f.player.play().ok());
  ASSERT_TRUE(f.sink->wait(&RecordingSink::playing_, 1));
  ASSERT_TRUE(f.sink->wait(&RecordingSink::ended_, 1));
  EXPECT_GE(f.sink->count(&RecordingSink::positions_), 2);
  ASSERT_TRUE(eventually([&] {
    auto s = f.player.lufs_snapshot();
    return s.integrated && std::fabs(*s.integrated + 23.0) < 0.1;
  })) << "integrated " << f.player.lufs_snapshot().integrated.value_or(0);
  auto s = f.player.lufs_snapshot();
  EXPECT_FALSE(s.dirty);
  EXPECT_EQ(s.channels, 2u);
  EXPECT_NEAR(*s.momentary_max, -23.0, 0.2);

  // Pausing raises "paused"; seeking back well before the end and playing on ends again.
  ASSERT_TRUE(f.player.pause().ok());
  ASSERT_TRUE(f.sink->wait(&RecordingSink::paused_, 1));
  ASSERT_TRUE(f.player.seek(1.5).ok());
  ASSERT_TRUE(f.player.play().ok());
  ASSERT_TRUE(f.sink->wait(&RecordingSink::ended_, 2));
  EXPECT_TRUE(f.player.lufs_snapshot().dirty);
  f.player.stop();
  EXPECT_FALSE(f.player.lufs_snapshot().available);
}

TEST_F(Facade, PlayThroughOnEngine2) { play_through(*this, EngineKind::Engine2); }
TEST_F(Facade, PlayThroughOnLegacy) { play_through(*this, EngineKind::AvPlayer); }

TEST_F(Facade, OutputOperationsOnALoadedFile) {
  auto wav = tone_file(dir / "a.wav", 2);
  for (auto kind : {EngineKind::Engine2, EngineKind::AvPlayer}) {
    player.set_engine(kind);
    ASSERT_TRUE(player.load(wav.string()).ok());
    EXPECT_TRUE(player.set_volume(150).ok());
    EXPECT_TRUE(player.set_output_trim_db(12).ok());
    EXPECT_TRUE(player.set_output_limiter(false).ok());
    EXPECT_TRUE(player.set_channel_mutes(0x2).ok());
    EXPECT_TRUE(player.set_output_device(std::nullopt).ok());
    EXPECT_TRUE(player.set_output_device(std::string("no-such-device")).ok());  // stays where it is
    auto meters = player.meter_json();
    ASSERT_TRUE(meters);
    EXPECT_NE(meters->find("\"available\":true"), std::string::npos);
    ASSERT_TRUE(player.analysis_json());
    EXPECT_EQ(player.clip_flags(), 0u);
  }
  // Engine 2 only: channel test and render mode.
  player.set_engine(EngineKind::Engine2);
  ASSERT_TRUE(player.load(wav.string()).ok());
  auto width = player.channel_test_width();
  ASSERT_TRUE(width);
  auto over = player.set_channel_test(*width);
  EXPECT_EQ(over.error(), "slot " + std::to_string(*width) + " exceeds render width " + std::to_string(*width));
  EXPECT_TRUE(player.set_channel_test(0).ok());
  EXPECT_EQ(player.channel_test_slot(), 0);
  EXPECT_TRUE(player.set_channel_test(std::nullopt).ok());
  EXPECT_FALSE(player.channel_test_slot());
  EXPECT_TRUE(player.set_render_mode(3).ok());
  EXPECT_EQ(player.render_mode(), 3u);
  EXPECT_EQ(player.set_render_mode(9).error(), "atmos2_set_render_mode failed: -1");
}

}  // namespace
}  // namespace vemra::atmos
