#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/adm/adm_fixtures.h"
#include "vemra-engine/src/probe/probe.h"

using namespace vemra;
using namespace vemra::test;
using namespace vemra::test::admfx;

namespace {

std::string probe_json(const fs::path& p) {
  auto r = probe::probe_file_info(p.string());
  if (auto* e = std::get_if<std::string>(&r)) return "error: " + *e;
  return probe::to_json(std::get<probe::ProbeInfo>(r)).dump();
}

AdmMaster two_objects() {
  return adm_master({
      {"Mover", "p", true, {timed_block(0, 0.5, 0, 1, 0), timed_block(0.5, 0.5, 1, 1, 0)}, "Fly"},
      {"Still", "p", true, {cartesian_block(-1, 1, 0)}, "Stay"},
  });
}

// An E-AC-3 stream made by the ffmpeg command line tool; empty when the tool is missing.
std::optional<fs::path> make_eac3(const fs::path& dir) {
  const fs::path out = dir / "tone.ec3";
  const std::string cmd = "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=1:sample_rate=48000 "
                          "-ac 2 -c:a eac3 -b:a 192k -f eac3 -y '" + out.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0 || !fs::exists(out)) return std::nullopt;
  return out;
}

}  // namespace

TEST(Probe, Formats) {
  TempDir dir;
  WavSpec pcm16;
  WavSpec f32;
  f32.bits = 32;
  f32.is_float = true;
  f32.channels = 6;
  WavSpec rf64_after;
  rf64_after.container = Container::Rf64;
  rf64_after.after_data = {Chunk{"odd ", {1, 2, 3}, std::nullopt, true}, chna_chunk(two_objects().chna),
                           text_chunk("axml", two_objects().axml)};
  write_file(dir / "garbage.wav", Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});

  struct {
    const char* name;
    fs::path path;
    const char* json;
  } cases[] = {
      {"pcm16", write_wav(dir / "a.wav", pcm16, silence(480, 2)),
       R"({"formatId":"lpcm","channels":2,"sampleRate":48000.0,"bitsPerChannel":16,"isFloat":false,"hasChnaChunk":false,"admObjectCount":null,"admDynamic":null,"admRenderer":null})"},
      {"float", write_wav(dir / "f.wav", f32, silence(480, 6)),
       R"({"formatId":"lpcm","channels":6,"sampleRate":48000.0,"bitsPerChannel":32,"isFloat":true,"hasChnaChunk":false,"admObjectCount":null,"admDynamic":null,"admRenderer":null})"},
      {"adm riff", write_adm_wav(dir / "adm.wav", two_objects(), 2, 48000),
       R"({"formatId":"lpcm","channels":2,"sampleRate":48000.0,"bitsPerChannel":24,"isFloat":false,"hasChnaChunk":true,"admObjectCount":2,"admDynamic":true,"admRenderer":"seed"})"},
      {"adm bw64", write_adm_wav(dir / "bw.wav", two_objects(), 2, 480, Container::Bw64),
       R"({"formatId":"lpcm","channels":2,"sampleRate":48000.0,"bitsPerChannel":24,"isFloat":false,"hasChnaChunk":false,"admObjectCount":null,"admDynamic":null,"admRenderer":null})"},
      {"rf64 chna after data", write_wav(dir / "rf.wav", rf64_after, silence(480, 2)),
       R"({"formatId":"lpcm","channels":2,"sampleRate":48000.0,"bitsPerChannel":16,"isFloat":false,"hasChnaChunk":true,"admObjectCount":2,"admDynamic":true,"admRenderer":"seed"})"},
      {"garbage", dir / "garbage.wav",
       R"({"formatId":"????","channels":0,"sampleRate":null,"bitsPerChannel":null,"isFloat":null,"hasChnaChunk":false,"admObjectCount":null,"admDynamic":null,"admRenderer":null})"},
      {"missing", dir / "missing.wav",
       R"({"formatId":"????","channels":0,"sampleRate":null,"bitsPerChannel":null,"isFloat":null,"hasChnaChunk":false,"admObjectCount":null,"admDynamic":null,"admRenderer":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probe_json(c.path), c.json);
  }
  EXPECT_EQ(std::get<std::string>(probe::probe_file_info(std::string("a\0b", 3))), "nul byte found in provided data");
}

TEST(Probe, EAc3IsIdentified) {
  TempDir dir;
  auto path = make_eac3(dir.path());
  if (!path) GTEST_SKIP() << "ffmpeg command line tool not available";
  auto info = std::get<probe::ProbeInfo>(probe::probe_file_info(path->string()));
  EXPECT_EQ(info.format_id, "ec-3");
  EXPECT_EQ(info.channels, 2u);
  EXPECT_EQ(info.sample_rate, 48000.0);
  EXPECT_FALSE(info.has_chna_chunk);
}

TEST(Waveform, BinsFollowTheSignal) {
  // 2 s stereo at 48 kHz, 800 bins: 120 frames per bin. Bin b holds a constant level on the
  // left channel and half of it on the right, with one spike on the right in bin 7.
  constexpr size_t kFrames = 96000, kBins = 800;
  std::vector<float> s(kFrames * 2);
  auto level = [](size_t bin) { return float((bin % 10) + 1) / 20.0f; };
  for (size_t f = 0; f < kFrames; ++f) {
    s[2 * f] = level(f / 120);
    s[2 * f + 1] = -level(f / 120) / 2;
  }
  s[2 * (7 * 120 + 5) + 1] = -0.9f;
  WavSpec spec;
  spec.bits = 32;
  spec.is_float = true;
  TempDir dir;
  auto path = write_wav(dir / "w.wav", spec, s);
  auto w = std::get<probe::WaveformData>(probe::generate_waveform(path.string(), kBins));
  ASSERT_EQ(w.peaks.size(), kBins);
  for (size_t b = 0; b < kBins; ++b) {
    if (b == 7) continue;
    ASSERT_NEAR(w.peaks[b], level(b), 1e-6) << b;
    ASSERT_NEAR(w.rms[b], level(b), 1e-5) << b;
  }
  EXPECT_NEAR(w.peaks[7], 0.9, 1e-6);
  auto j = probe::to_json(w);
  EXPECT_EQ(j.begin().key(), "peaks");
  EXPECT_EQ(j["rms"].size(), kBins);
}

TEST(Waveform, ShortFilesAndWideFiles) {
  TempDir dir;
  // 100 frames, 800 bins: one frame per bin, the rest stay 0.
  WavSpec spec;
  spec.bits = 32;
  spec.is_float = true;
  spec.channels = 1;
  std::vector<float> tiny(100);
  for (size_t i = 0; i < tiny.size(); ++i) tiny[i] = float(i + 1) / 200.0f;
  auto w = std::get<probe::WaveformData>(probe::generate_waveform(write_wav(dir / "t.wav", spec, tiny).string(), 800));
  for (size_t b = 0; b < 100; ++b) ASSERT_NEAR(w.peaks[b], tiny[b], 1e-6) << b;
  for (size_t b = 100; b < 800; ++b) ASSERT_EQ(w.peaks[b], 0.0f) << b;

  // Only channel 65 carries signal: it counts for the peak, not for the RMS (first 64 channels).
  spec.channels = 66;
  std::vector<float> wide(480 * 66, 0.0f);
  for (size_t f = 0; f < 480; ++f) wide[f * 66 + 65] = 0.5f;
  w = std::get<probe::WaveformData>(probe::generate_waveform(write_wav(dir / "wide.wav", spec, wide).string(), 4));
  for (size_t b = 0; b < 4; ++b) {
    EXPECT_NEAR(w.peaks[b], 0.5, 1e-6);
    EXPECT_EQ(w.rms[b], 0.0f);
  }
  // Full-scale overs are clamped to 1.
  spec.channels = 1;
  w = std::get<probe::WaveformData>(
      probe::generate_waveform(write_wav(dir / "loud.wav", spec, std::vector<float>(480, 1.0f)).string(), 2));
  EXPECT_EQ(w.peaks[0], 1.0f);
}

TEST(Waveform, Errors) {
  TempDir dir;
  write_file(dir / "garbage.wav", Bytes(100, 7));
  struct {
    std::string path;
    uint64_t bins;
    const char* error;
  } cases[] = {
      {(dir / "garbage.wav").string(), 800, "waveform generation failed"},
      {(dir / "missing.wav").string(), 800, "waveform generation failed"},
      {(dir / "garbage.wav").string(), 0, "num_bins must be > 0"},
      {std::string("x\0y", 3), 10, "nul byte found in provided data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = probe::generate_waveform(c.path, c.bins);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), c.error);
  }
}

TEST(Describe, AdmMasterSummary) {
  TempDir dir;
  auto path = write_adm_wav(dir / "m.wav", adm_master({{"Left", "p", false, {">"}, ""},
                                                       {"Mover", "p", true, {timed_block(0, 0.5, 0, 1, 0), timed_block(0.5, 0.5, 1, 1, 0)}, "Fly"}}),
                            2, 48000);
  auto j = probe::describe_file(path.string());
  EXPECT_EQ(j["probe"]["channels"], 2);
  EXPECT_EQ(j["frameRate"]["kind"], "unreadable");
  EXPECT_EQ(j["adm"]["beds"][0]["name"], "Left");
  EXPECT_EQ(j["adm"]["objects"][0]["name"], "Fly");
  EXPECT_EQ(j["adm"]["dynamic"], true);
  EXPECT_GT(j["adm"]["keyframes"].get<int>(), 2);
  auto plain = probe::describe_file((dir / "none.wav").string());
  EXPECT_EQ(plain["probe"]["formatId"], "????");
  EXPECT_TRUE(plain["adm"].is_null());
}

TEST(Waveform, OddChannelCountsMatchADirectComputation) {
  // Channels with different levels, bins that are not a multiple of four frames.
  for (uint16_t channels : {3, 5, 7}) {
    SCOPED_TRACE(channels);
    constexpr size_t kFrames = 4801, kBins = 50;
    std::vector<float> s = noise(kFrames, channels, 0.8, 3);
    for (size_t i = 0; i < s.size(); ++i) s[i] *= float(i % channels + 1) / float(channels);
    WavSpec spec;
    spec.bits = 32;
    spec.is_float = true;
    spec.channels = channels;
    TempDir dir;
    auto w = std::get<probe::WaveformData>(probe::generate_waveform(write_wav(dir / "n.wav", spec, s).string(), kBins));
    const double per_bin = double(kFrames) / kBins;
    size_t f = 0;
    for (size_t b = 0; b < kBins; ++b) {
      double peak = 0, loudest = 0;
      std::vector<double> sums(channels, 0);
      size_t n = 0;
      for (; f < kFrames && double(f) < per_bin * double(b + 1) - 1e-9; ++f, ++n) {
        for (size_t c = 0; c < channels; ++c) {
          const double x = s[f * channels + c];
          peak = std::max(peak, std::fabs(x));
          sums[c] += x * x;
        }
      }
      for (double v : sums) loudest = std::max(loudest, v);
      ASSERT_NEAR(w.peaks[b], peak, 1e-6) << b;
      ASSERT_NEAR(w.rms[b], std::sqrt(loudest / double(n)), 1e-5) << b;
    }
  }
}
