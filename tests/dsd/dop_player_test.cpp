#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/test_support.h"
#include "vemra-engine/src/dop_player/dop_device.h"
#include "vemra-engine/src/dop_player/dop_player.h"

namespace vemra::dop {
namespace {

using test::Bytes;

// Distinct bytes per channel and position, so any misplaced or reordered byte is caught.
std::vector<Bytes> dsd_bytes(size_t bytes_per_channel) {
  Bytes a(bytes_per_channel), b(bytes_per_channel);
  uint32_t x = 12345;
  for (size_t i = 0; i < bytes_per_channel; ++i) {
    x = x * 1103515245 + 12345;
    a[i] = static_cast<uint8_t>(x >> 16);
    b[i] = static_cast<uint8_t>(x >> 24) ^ 0x5A;
  }
  return {a, b};
}

uint8_t reverse_bits(uint8_t v) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | ((v >> i) & 1) << (7 - i));
  return r;
}

std::string write_dsf(const test::TempDir& dir, const std::string& name, const std::vector<Bytes>& channels,
                      test::DsfSpec spec = {}) {
  const auto path = dir / name;
  test::write_file(path, test::build_dsf(spec, channels));
  return path.string();
}

std::unique_ptr<DopPlayer> load_ok(const std::string& path) {
  auto r = DopPlayer::load(path);
  if (auto* e = std::get_if<DopPlayerError>(&r)) {
    ADD_FAILURE() << e->text();
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<DopPlayer>>(r));
}

// The 32-bit words the capture device recorded (after its 44-byte header), silence dropped.
std::vector<uint32_t> recorded_words(const std::string& path) {
  const Bytes b = test::read_file(path);
  std::vector<uint32_t> words;
  for (size_t i = 44; i + 4 <= b.size(); i += 4) {
    const uint32_t w = uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24;
    if (w != 0) words.push_back(w);
  }
  return words;
}

// Wait for the end of playback; the bound only keeps a broken player from hanging the test.
bool wait_ended(const DopPlayer& p) {
  for (int i = 0; i < 3000 && !p.ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return p.ended();
}

// Checks that `words` are DoP frames carrying exactly the file's bytes from `first_frame` on,
// with markers alternating from 0x05.
void expect_dop_stream(const std::vector<uint32_t>& words, const std::vector<Bytes>& src, size_t first_frame,
                       size_t frames) {
  ASSERT_EQ(words.size(), 2 * frames);
  for (size_t f = 0; f < frames; ++f) {
    const uint32_t marker = f % 2 == 0 ? 0x05 : 0xFA;
    for (size_t c = 0; c < 2; ++c) {
      const uint32_t w = words[2 * f + c];
      const size_t at = 2 * (first_frame + f);
      const uint32_t want = marker << 24 | uint32_t(reverse_bits(src[c][at])) << 16 |
                            uint32_t(reverse_bits(src[c][at + 1])) << 8;
      ASSERT_EQ(w, want) << "frame " << f << " channel " << c;
    }
  }
}

class DopCapture : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VEMRA_CAPTURE_OUTPUT", (dir_ / "capture.wav").c_str(), 1); }
  void TearDown() override { unsetenv("VEMRA_CAPTURE_OUTPUT"); }
  std::string capture_path() const { return (dir_ / "capture.wav").string(); }
  test::TempDir dir_;
};

TEST_F(DopCapture, PlaysBitExactToTheCaptureDevice) {
  // 0.25 s of DSD64 stereo: 44100 DoP frames, 88200 bytes per channel (several ring chunks).
  const auto src = dsd_bytes(88200);
  auto player = load_ok(write_dsf(dir_, "tone.dsf", src));
  ASSERT_TRUE(player);
  EXPECT_EQ(player->carrier_rate(), 176400u);
  EXPECT_EQ(player->total_frames(), 44100u);
  EXPECT_DOUBLE_EQ(player->duration_seconds(), 0.25);
  ASSERT_FALSE(player->set_output_device(kCaptureUid));
  auto err = player->play();
  ASSERT_FALSE(err) << err->text();
  EXPECT_TRUE(player->is_set_up());
  ASSERT_TRUE(wait_ended(*player));
  EXPECT_DOUBLE_EQ(player->position_seconds(), 0.25);
  player.reset();  // teardown finalises the recording

  const Bytes wav = test::read_file(capture_path());
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  EXPECT_EQ(wav[22], 2);                    // channels
  EXPECT_EQ(wav[34], 32);                   // bits
  EXPECT_EQ(wav[24] | wav[25] << 8 | wav[26] << 16, 176400);  // carrier rate
  expect_dop_stream(recorded_words(capture_path()), src, 0, 44100);
}

TEST_F(DopCapture, SeekStartsOnAnEvenFrameWithTheFirstMarker) {
  const auto src = dsd_bytes(2 * 190000);  // 190000 DoP frames, about 1.08 s at DSD64
  auto player = load_ok(write_dsf(dir_, "long.dsf", src));
  ASSERT_TRUE(player);
  ASSERT_FALSE(player->set_output_device(kCaptureUid));
  player->seek(1.0);
  EXPECT_EQ(player->base_frame(), 176400u);
  EXPECT_DOUBLE_EQ(player->position_seconds(), 1.0);
  ASSERT_FALSE(player->play());
  ASSERT_TRUE(wait_ended(*player));
  player.reset();
  const auto words = recorded_words(capture_path());
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words[0] >> 24, 0x05u);
  expect_dop_stream(words, src, 176400, 190000 - 176400);
}

TEST_F(DopCapture, SeekWhilePlayingKeepsPlayingAndPastTheEndEndsAtOnce) {
  const auto src = dsd_bytes(2 * 100001);  // odd frame count
  auto player = load_ok(write_dsf(dir_, "odd.dsf", src));
  ASSERT_TRUE(player);
  ASSERT_FALSE(player->set_output_device(kCaptureUid));
  ASSERT_FALSE(player->play());
  player->seek(0.3);  // playing: restarts after the seek
  EXPECT_EQ(player->base_frame(), 52920u);
  EXPECT_TRUE(player->is_playing() || player->ended());
  player->seek(1e9);
  EXPECT_EQ(player->base_frame(), 100000u);  // clamped, lowest bit dropped
  ASSERT_TRUE(wait_ended(*player));
  EXPECT_DOUBLE_EQ(player->position_seconds(), player->duration_seconds());  // the odd last frame plays
}

TEST_F(DopCapture, SeekWhilePlayingResumesBitExactFromTheTarget) {
  const auto src = dsd_bytes(2 * 70000);
  auto player = load_ok(write_dsf(dir_, "s.dsf", src));
  ASSERT_TRUE(player);
  ASSERT_FALSE(player->set_output_device(kCaptureUid));
  ASSERT_FALSE(player->play());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  player->seek(0.25);  // frame 44100
  ASSERT_TRUE(wait_ended(*player));
  player.reset();
  // What was recorded: some frames from the start (however many played before the seek), then
  // exactly the stream from the target to the end, nothing stale from before the seek.
  const auto words = recorded_words(capture_path());
  auto frame_word = [&](size_t frame, size_t c, size_t k) {
    const uint32_t marker = k % 2 == 0 ? 0x05 : 0xFA;
    return marker << 24 | uint32_t(reverse_bits(src[c][2 * frame])) << 16 | uint32_t(reverse_bits(src[c][2 * frame + 1])) << 8;
  };
  size_t before = 0;
  while (2 * before + 1 < words.size() && words[2 * before] == frame_word(before, 0, before) &&
         words[2 * before + 1] == frame_word(before, 1, before))
    ++before;
  const std::vector<uint32_t> after(words.begin() + 2 * before, words.end());
  expect_dop_stream(after, src, 44100, 70000 - 44100);
}

TEST_F(DopCapture, PauseStopsTheDeviceAndSwitchesWhilePausedDoNotStart) {
  auto player = load_ok(write_dsf(dir_, "p.dsf", dsd_bytes(2 * 176400)));
  ASSERT_TRUE(player);
  ASSERT_FALSE(player->set_output_device(kCaptureUid));
  ASSERT_FALSE(player->play());
  EXPECT_TRUE(player->is_playing());
  player->pause();
  EXPECT_FALSE(player->is_playing());
  const uint64_t played = player->frames_played();
  ASSERT_FALSE(player->set_output_device(kCaptureUid));
  ASSERT_FALSE(player->set_output_device(kCaptureUid));
  EXPECT_FALSE(player->is_playing());
  EXPECT_FALSE(player->is_set_up());
  EXPECT_EQ(player->frames_played(), played);
}

TEST_F(DopCapture, ACardTakenByAnotherApplicationStopsPlaybackWithAReason) {
  auto player = load_ok(write_dsf(dir_, "t.dsf", dsd_bytes(2 * 176400)));
  ASSERT_TRUE(player);
  ASSERT_FALSE(player->set_output_device(kCaptureUid));
  ASSERT_FALSE(player->play());
  const uint64_t first = player->current_setup_id();
  ASSERT_NE(first, 0u);
  player->give_up_card(first + 1);  // a set-up that is gone already: nothing happens
  EXPECT_TRUE(player->is_playing());
  EXPECT_EQ(player->take_playback_error(), "");

  player->give_up_card(first);
  EXPECT_FALSE(player->is_set_up());
  EXPECT_FALSE(player->is_playing());
  EXPECT_EQ(player->take_playback_error(),
            "DSD playback stopped: another application took over the card of \"Capture (DoP recorder)\"");
  EXPECT_EQ(player->take_playback_error(), "");  // reported once
  const uint64_t played = player->frames_played();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(player->frames_played(), played);  // the device really stopped
  player->give_up_card(first);                 // a second request for the same card
  EXPECT_EQ(player->take_playback_error(), "");

  // Playing again sets the device up anew.
  ASSERT_FALSE(player->play());
  EXPECT_TRUE(player->is_playing());
  EXPECT_NE(player->current_setup_id(), first);
}

TEST_F(DopCapture, TheDeviceIsGivenBackAtTheEndAndSetUpAgainAfterASeek) {
  const auto src = dsd_bytes(2 * 8820);  // 50 ms
  auto player = load_ok(write_dsf(dir_, "e.dsf", src));
  ASSERT_TRUE(player);
  ASSERT_FALSE(player->set_output_device(kCaptureUid));
  player->release_after_end();  // not set up yet: nothing to do
  ASSERT_FALSE(player->play());
  player->release_after_end();  // still playing: keeps the device
  EXPECT_TRUE(player->is_set_up());
  ASSERT_TRUE(wait_ended(*player));
  player->release_after_end();
  EXPECT_FALSE(player->is_set_up());
  // The recording is complete once the device is gone, not only when the player is.
  const Bytes wav = test::read_file(capture_path());
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(uint32_t(wav[40] | wav[41] << 8 | wav[42] << 16 | wav[43] << 24), wav.size() - 44);
  expect_dop_stream(recorded_words(capture_path()), src, 0, 8820);
  EXPECT_DOUBLE_EQ(player->position_seconds(), player->duration_seconds());

  ASSERT_FALSE(player->play());  // at the end: nothing to play, the device stays closed
  EXPECT_FALSE(player->is_set_up());
  player->seek(0);
  ASSERT_FALSE(player->play());
  EXPECT_TRUE(player->is_set_up());
  ASSERT_TRUE(wait_ended(*player));
}

TEST(DopLoad, RefusesWhatDopCannotCarry) {
  test::TempDir dir;
  test::DsfSpec mono;
  mono.channels = 1;
  mono.channel_type = 1;
  test::DsfSpec dsd256;
  dsd256.sample_rate = 11289600;
  test::DsfSpec odd_rate;
  odd_rate.sample_rate = 2822401;
  test::write_file(dir / "bad.dsf", Bytes{'D', 'S', 'D', ' '});
  struct Case {
    std::string path;
    DopPlayerError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {write_dsf(dir, "mono.dsf", {Bytes(64)}, mono), DopPlayerError::Kind::Channels,
       "DoP load: DSF has 1 channels, DoP requires stereo (2)"},
      {write_dsf(dir, "dsd256.dsf", {Bytes(64), Bytes(64)}, dsd256), DopPlayerError::Kind::Rate,
       "DoP load: DSD rate 11289600 Hz is not DSD64 (2_822_400) or DSD128 (5_644_800)"},
      {write_dsf(dir, "odd.dsf", {Bytes(64), Bytes(64)}, odd_rate), DopPlayerError::Kind::RateNotMultipleOf16,
       "DoP load: DSD rate 2822401 Hz is not a multiple of 16 (carrier rate would not be integer Hz)"},
      {(dir / "bad.dsf").string(), DopPlayerError::Kind::Dsf,
       "DoP load: DSF parse error: DSF too short: need 28 bytes for the DSD chunk header, got 4"},
      {(dir / "missing.dsf").string(), DopPlayerError::Kind::Io, "DoP load: I/O error: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = DopPlayer::load(c.path);
    ASSERT_TRUE(std::holds_alternative<DopPlayerError>(r)) << c.path;
    EXPECT_EQ(std::get<DopPlayerError>(r).kind, c.kind) << c.path;
    EXPECT_EQ(std::get<DopPlayerError>(r).text(), c.text);
  }
  // DSD128 is accepted with the doubled carrier.
  test::DsfSpec dsd128;
  dsd128.sample_rate = 5644800;
  auto p = load_ok(write_dsf(dir, "dsd128.dsf", dsd_bytes(64), dsd128));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->carrier_rate(), 352800u);
}

TEST(DopDevices, RefusesDevicesThatCannotPlayBitExact) {
  test::TempDir dir;
  unsetenv("VEMRA_CAPTURE_OUTPUT");
  auto player = load_ok(write_dsf(dir, "a.dsf", dsd_bytes(64)));
  ASSERT_TRUE(player);
  struct Case {
    std::string uid;
    DopPlayerError::Kind kind;
    std::string text_start;
  };
  const std::vector<Case> cases = {
      {"hw:CARD=NoSuchCard,DEV=0", DopPlayerError::Kind::NoDevice,
       "DoP: no output device with uid \"hw:CARD=NoSuchCard,DEV=0\""},
      {"no-such-pcm", DopPlayerError::Kind::NoDevice, "DoP: no output device with uid \"no-such-pcm\""},
      {"alsa:hw:NoSuchCard,0", DopPlayerError::Kind::NoDevice, "DoP: no output device with uid \"alsa:hw:NoSuchCard,0\""},
      // Without VEMRA_CAPTURE_OUTPUT there is no capture device.
      {kCaptureUid, DopPlayerError::Kind::NoDevice, "DoP: no output device with uid \"vemra-capture\""},
      // A plug converter in front of the device would alter the marker bits.
      {"plug:null", DopPlayerError::Kind::Converter, "DoP setup: device \"plug:null\" has a converter in the IOProc path"},
  };
  for (const auto& c : cases) {
    auto e = player->set_output_device(c.uid);
    ASSERT_TRUE(e) << c.uid;
    EXPECT_EQ(e->kind, c.kind) << e->text();
    EXPECT_EQ(e->text().rfind(c.text_start, 0), 0u) << e->text();
    EXPECT_FALSE(player->device_uid().has_value()) << "a refused device is not chosen";
  }
  // The null PCM takes S32_LE stereo at the carrier rate unconverted: it is accepted.
  EXPECT_FALSE(player->set_output_device("null"));
  EXPECT_EQ(player->device_uid().value_or(""), "null");
  EXPECT_FALSE(player->set_output_device("no-such-pcm") == std::nullopt);
  EXPECT_EQ(player->device_uid().value_or(""), "null");
}

TEST(DopDevices, PlaysOnTheNullPcmAndHealIsANoOp) {
  test::TempDir dir;
  auto player = load_ok(write_dsf(dir, "n.dsf", dsd_bytes(2 * 8820)));  // 50 ms
  ASSERT_TRUE(player);
  ASSERT_FALSE(player->set_output_device("null"));
  auto e = player->play();
  ASSERT_FALSE(e) << e->text();
  ASSERT_TRUE(wait_ended(*player));
  EXPECT_DOUBLE_EQ(player->position_seconds(), player->duration_seconds());
  auto healed = ensure_mixable_on_device("null");
  ASSERT_TRUE(std::holds_alternative<bool>(healed));
  EXPECT_FALSE(std::get<bool>(healed));
  EXPECT_TRUE(std::holds_alternative<bool>(ensure_mixable_physical_format_default()));
}

}  // namespace
}  // namespace vemra::dop

namespace vemra::dop {
namespace {

TEST(DopFacadeTexts, DeviceUnsupportedIsMarked) {
  DopPlayerError no_format(DopPlayerError::Kind::NoDopFormat,
                           "DoP: device \"USB DAC\" does not advertise an int32 / non-mixable 32-bit 2-ch physical "
                           "format at 176400 Hz",
                           "USB DAC", 176400);
  EXPECT_EQ(dop_play_failure_text(no_format),
            "DoP play failed (DSD_DEVICE_UNSUPPORTED): device \"USB DAC\" cannot DoP at 176400 Hz: " + no_format.text());
  EXPECT_EQ(dop_load_failure_text(no_format).rfind("DoP load failed (DSD_DEVICE_UNSUPPORTED): device \"USB DAC\"", 0), 0u);
  DopPlayerError io(DopPlayerError::Kind::Io, "DoP load: I/O error: gone");
  EXPECT_EQ(dop_load_failure_text(io), "DoP load failed: DoP load: I/O error: gone");
  // A card its holder keeps: named by the holder when it tells who it is.
  EXPECT_EQ(dop_play_failure_text(card_not_released("USB DAC", "WirePlumber", "it refused")),
            "DoP play failed: DoP: WirePlumber did not release card \"USB DAC\" for exclusive playback (it refused)");
  EXPECT_EQ(card_not_released("USB DAC", "", "it refused").text(),
            "DoP: the audio server did not release card \"USB DAC\" for exclusive playback (it refused)");
  EXPECT_EQ(dop_play_failure_text(io), "DoP play failed: DoP load: I/O error: gone");
}

}  // namespace
}  // namespace vemra::dop
