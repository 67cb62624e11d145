#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "native/decode/asset_reader.h"
#include "native/decode/channel_layouts.h"
#include "tests/support/test_support.h"

using namespace vemra::decode;
using namespace vemra::test;

namespace {

struct Decoded {
  uint32_t channels = 0;
  std::vector<float> samples;
  size_t frames() const { return channels ? samples.size() / channels : 0; }
};

Decoded read_all(AssetReader& reader, const ReadRequest& request) {
  Decoded out;
  EXPECT_TRUE(reader.start(request));
  ReadBlock b;
  while ((b = reader.next()).result == ReadResult::kFrames) {
    out.channels = b.channels;
    out.samples.insert(out.samples.end(), b.data, b.data + b.frames * b.channels);
  }
  EXPECT_EQ(b.result, ReadResult::kEnd) << reader.error();
  return out;
}

Decoded read_file_all(const fs::path& path, const ReadRequest& request = {}) {
  std::string error;
  auto reader = AssetReader::open(path.string(), &error);
  EXPECT_TRUE(reader) << error;
  if (!reader) return {};
  return read_all(*reader, request);
}

std::vector<uint32_t> labels_of(const std::vector<ChannelDescription>& d) {
  std::vector<uint32_t> out;
  for (const auto& c : d) out.push_back(c.label);
  return out;
}

// Each channel a constant, so a channel's destination is visible in the output.
std::vector<float> tagged_channels(size_t frames, uint16_t channels) {
  std::vector<float> out(frames * channels);
  for (size_t f = 0; f < frames; ++f)
    for (uint16_t c = 0; c < channels; ++c) out[f * channels + c] = 0.05f * float(c + 1);
  return out;
}

bool make_with_ffmpeg(const fs::path& in, const fs::path& out, const std::string& codec_args) {
  const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + in.string() + "' " + codec_args +
                          " '" + out.string() + "'";
  return std::system(cmd.c_str()) == 0 && fs::exists(out);
}

}  // namespace

TEST(AssetReader, LinearPcmFormatsDecodeToTheSourceSamples) {
  struct Case {
    const char* name;
    Container container;
    uint16_t bits;
    bool is_float;
    bool extensible;
  };
  const Case cases[] = {
      {"riff16", Container::Riff, 16, false, false}, {"riff24", Container::Riff, 24, false, true},
      {"riff32", Container::Riff, 32, false, false}, {"float", Container::Riff, 32, true, false},
      {"rf64", Container::Rf64, 24, false, false},   {"bw64", Container::Bw64, 32, true, false},
      {"u8", Container::Riff, 8, false, false},
  };
  TempDir dir;
  const auto source = ramp(3000, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavSpec spec;
    spec.container = c.container;
    spec.channels = 3;
    spec.bits = c.bits;
    spec.is_float = c.is_float;
    spec.extensible = c.extensible;
    auto path = write_wav(dir / (std::string(c.name) + ".wav"), spec, source);
    auto reader = AssetReader::open(path.string());
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->track().formats.size(), 1u);
    const FormatDescription& f = reader->track().formats[0];
    EXPECT_EQ(f.format_id, "lpcm");
    EXPECT_TRUE(f.is_lpcm);
    EXPECT_EQ(f.bits, c.bits);
    EXPECT_EQ(f.is_float, c.is_float);
    EXPECT_EQ(f.channels, 3u);
    EXPECT_EQ(f.sample_rate, 48000);
    EXPECT_NEAR(reader->track().duration, 3000.0 / 48000, 1e-6);
    Decoded d = read_all(*reader, {});
    ASSERT_EQ(d.channels, 3u);
    ASSERT_EQ(d.samples.size(), source.size());
    const double tolerance = c.is_float ? 0 : 1.0 / (1 << (c.bits - 1)) + 1e-7;
    for (size_t i = 0; i < source.size(); ++i) ASSERT_NEAR(d.samples[i], source[i], tolerance) << i;
  }
}

// 24-bit samples are exactly code / 2^23, whichever conversion runs: the extremes, small codes
// of both signs, and enough samples (in several widths) that whole runs and leftovers occur.
TEST(AssetReader, TwentyFourBitCodesAreExact) {
  const std::vector<int32_t> codes = {-8388608, 8388607, -1, 1, 0, 0x123456, -0x123456, 255, 256, -256, 0x7F0000};
  TempDir dir;
  for (uint16_t channels : {1, 3, 32}) {
    SCOPED_TRACE(channels);
    const size_t frames = 37;
    std::vector<float> source(frames * channels);
    for (size_t i = 0; i < source.size(); ++i) source[i] = float(std::ldexp(codes[(i * 7) % codes.size()], -23));
    WavSpec spec;
    spec.channels = channels;
    spec.bits = 24;
    spec.extensible = channels > 2;
    auto path = write_wav(dir / ("c" + std::to_string(channels) + ".wav"), spec, source);
    auto reader = AssetReader::open(path.string());
    ASSERT_TRUE(reader);
    Decoded d = read_all(*reader, {});
    ASSERT_EQ(d.samples.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) ASSERT_EQ(d.samples[i], source[i]) << i;
  }
}

TEST(AssetReader, ExtensibleMasksGiveLabelsInFileOrder) {
  struct Case {
    uint16_t channels;
    uint32_t mask;  // 0 = plain (not extensible) fmt chunk
    std::optional<std::vector<uint32_t>> labels;
  };
  const Case cases[] = {
      {6, 0x3F, std::vector<uint32_t>{1, 2, 3, 4, 33, 34}},          // 5.1 with back surrounds
      {6, 0x60F, std::vector<uint32_t>{1, 2, 3, 4, 5, 6}},           // 5.1 with side surrounds
      {8, 0x63F, std::vector<uint32_t>{1, 2, 3, 4, 33, 34, 5, 6}},  // 7.1
      {12, 0x2D63F, std::vector<uint32_t>{1, 2, 3, 4, 33, 34, 5, 6, 13, 15, 52, 54}},
      {2, 0, std::vector<uint32_t>{1, 2}},
      {1, 0, std::vector<uint32_t>{3}},
      {6, 0, std::nullopt},  // positions unknown: no layout rather than a guess
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " mask " << std::hex << c.mask);
    WavSpec spec;
    spec.channels = c.channels;
    spec.extensible = c.mask != 0;
    spec.channel_mask = c.mask;
    auto path = write_wav(dir / "l.wav", spec, silence(16, c.channels));
    auto reader = AssetReader::open(path.string());
    ASSERT_TRUE(reader);
    const auto& layout = reader->track().formats[0].layout;
    ASSERT_EQ(layout.has_value(), c.labels.has_value());
    if (!layout) continue;
    EXPECT_EQ(layout->tag, 0u);
    EXPECT_EQ(labels_of(layout->descriptions), *c.labels);
  }
}

TEST(AssetReader, BedRequestPlacesChannelsInEngineOrder) {
  struct Case {
    uint16_t channels;
    uint32_t mask;
    std::vector<int> slot_of_channel;  // engine slot receiving source channel i
  };
  const Case cases[] = {
      {6, 0x60F, {0, 1, 2, 3, 4, 5}},
      {6, 0x3F, {0, 1, 2, 3, 6, 7}},
      {12, 0x2D63F, {0, 1, 2, 3, 6, 7, 4, 5, 8, 9, 10, 11}},
      {2, 0, {0, 1}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << std::hex << c.mask);
    WavSpec spec;
    spec.channels = c.channels;
    spec.bits = 32;
    spec.is_float = true;
    spec.extensible = c.mask != 0;
    spec.channel_mask = c.mask;
    auto path = write_wav(dir / "bed.wav", spec, tagged_channels(4800, c.channels));
    ReadRequest request;
    request.layout = ChannelLayout{tag::kAtmos7_1_4, 0, {}};
    Decoded d = read_file_all(path, request);
    ASSERT_EQ(d.channels, 12u);
    ASSERT_EQ(d.frames(), 4800u);
    std::vector<float> expected(12, 0.0f);
    for (size_t i = 0; i < c.slot_of_channel.size(); ++i)
      expected[c.slot_of_channel[i]] = 0.05f * float(i + 1);
    for (int s = 0; s < 12; ++s) EXPECT_NEAR(d.samples[100 * 12 + s], expected[s], 1e-6) << "slot " << s;
  }
}

TEST(AssetReader, DiscreteAndChannelCountRequests) {
  TempDir dir;
  WavSpec spec;
  spec.channels = 16;
  spec.bits = 24;
  const auto source = ramp(1000, 16);
  auto path = write_wav(dir / "16.wav", spec, source);

  ReadRequest all16;
  all16.channels = 16;
  all16.layout = ChannelLayout{tag::kDiscreteInOrder | 16, 0, {}};
  Decoded d = read_file_all(path, all16);
  ASSERT_EQ(d.channels, 16u);
  ASSERT_EQ(d.samples.size(), source.size());
  EXPECT_NEAR(d.samples[999 * 16 + 15], source[999 * 16 + 15], 1e-6);

  ReadRequest first4;
  first4.layout = ChannelLayout{tag::kDiscreteInOrder | 4, 0, {}};
  d = read_file_all(path, first4);
  ASSERT_EQ(d.channels, 4u);
  ASSERT_EQ(d.frames(), 1000u);
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(d.samples[500 * 4 + c], source[500 * 16 + c], 1e-6);

  // Wider than the stream: the extra channels are silent.
  spec.channels = 2;
  auto stereo = write_wav(dir / "2.wav", spec, ramp(100, 2));
  ReadRequest wide;
  wide.layout = ChannelLayout{tag::kDiscreteInOrder | 6, 0, {}};
  d = read_file_all(stereo, wide);
  ASSERT_EQ(d.channels, 6u);
  EXPECT_NE(d.samples[50 * 6 + 1], 0.0f);
  for (int c = 2; c < 6; ++c) EXPECT_EQ(d.samples[50 * 6 + c], 0.0f);

  // A plain channel count different from the stream's is a downmix by position.
  ReadRequest mono;
  mono.channels = 1;
  d = read_file_all(stereo, mono);
  EXPECT_EQ(d.channels, 1u);
  EXPECT_EQ(d.frames(), 100u);
}

TEST(AssetReader, ResamplesToTheRequestedRate) {
  TempDir dir;
  WavSpec spec;
  spec.sample_rate = 44100;
  spec.channels = 2;
  auto path = write_wav(dir / "44k.wav", spec, sine(44100, 2, 44100, 1000, 0.5));
  ReadRequest request;
  request.sample_rate = 48000;
  Decoded d = read_file_all(path, request);
  ASSERT_EQ(d.channels, 2u);
  EXPECT_NEAR(double(d.frames()), 48000.0, 4.0);
  float peak = 0;
  for (size_t i = 4800 * 2; i < 40000 * 2; ++i) peak = std::max(peak, std::fabs(d.samples[i]));
  EXPECT_NEAR(peak, 0.5, 0.01);
}

TEST(AssetReader, StartsExactlyAtTheRequestedFrame) {
  TempDir dir;
  const auto source = ramp(20000, 2);
  WavSpec spec;
  spec.bits = 24;
  auto wav = write_wav(dir / "r.wav", spec, source);
  // The same samples through FFmpeg's decoders (big-endian AIFF, FLAC) instead of the direct path.
  const bool have_aiff = make_with_ffmpeg(wav, dir / "r.aiff", "-c:a pcm_s24be");
  const bool have_flac = make_with_ffmpeg(wav, dir / "r.flac", "-c:a flac");
  const bool have_caf = make_with_ffmpeg(wav, dir / "r.caf", "-c:a pcm_s24le");
  ASSERT_TRUE(have_aiff && have_flac && have_caf);
  for (const char* name : {"r.wav", "r.aiff", "r.flac", "r.caf"}) {
    auto reader = AssetReader::open((dir / name).string());
    ASSERT_TRUE(reader) << name;
    EXPECT_NEAR(reader->track().duration, 20000.0 / 48000, 1e-3) << name;
    EXPECT_EQ(reader->track().formats[0].bits, 24u) << name;
    for (int64_t start : {int64_t(0), int64_t(1), int64_t(4095), int64_t(12345), int64_t(19999)}) {
      SCOPED_TRACE(testing::Message() << name << " @" << start);
      ReadRequest request;
      request.start_frame = start;
      Decoded d = read_file_all(dir / name, request);
      ASSERT_EQ(d.frames(), size_t(20000 - start));
      for (size_t i = 0; i < std::min<size_t>(d.samples.size(), 64); ++i)
        ASSERT_NEAR(d.samples[i], source[start * 2 + i], 1e-6);
    }
  }
  // Seeking past the end delivers nothing rather than failing oddly.
  ReadRequest past;
  past.start_frame = 50000;
  EXPECT_EQ(read_file_all(wav, past).frames(), 0u);
}

TEST(AssetReader, CompressedStreamsMadeByFfmpeg) {
  TempDir dir;
  constexpr size_t kFrames = 48000 * 2;
  // Distinct content in each 5.1(side) channel so the bed placement is visible.
  std::vector<float> pcm(kFrames * 6, 0.0f);
  for (size_t f = 0; f < kFrames; ++f) {
    pcm[f * 6 + 0] = float(0.3 * std::sin(2 * M_PI * 440 * double(f) / 48000));
    pcm[f * 6 + 4] = float(0.3 * std::sin(2 * M_PI * 1000 * double(f) / 48000));
  }
  WavSpec spec;
  spec.channels = 6;
  spec.extensible = true;
  spec.channel_mask = 0x60F;
  auto wav = write_wav(dir / "src.wav", spec, pcm);
  struct Case {
    const char* file;
    const char* args;
    const char* format_id;
    uint32_t channels;
  };
  const Case cases[] = {
      {"a.mp3", "-ac 2 -c:a libmp3lame -b:a 192k", ".mp3", 2},
      {"a.mp4", "-c:a eac3 -b:a 448k", "ec-3", 6},
      {"a.m4a", "-ac 2 -c:a aac -b:a 192k", "aac ", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(make_with_ffmpeg(wav, dir / c.file, c.args));
    auto reader = AssetReader::open((dir / c.file).string());
    ASSERT_TRUE(reader);
    const FormatDescription& f = reader->track().formats[0];
    EXPECT_EQ(f.format_id, c.format_id);
    EXPECT_FALSE(f.is_lpcm);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_NEAR(reader->track().duration, 2.0, 0.06);

    Decoded whole = read_all(*reader, {});
    ASSERT_EQ(whole.channels, c.channels);
    // MP4 carries the length: the codec's end padding (whole frames of 1024 or 1536) is trimmed.
    if (std::string(c.file) != "a.mp3")
      EXPECT_EQ(whole.frames(), size_t(std::llround(reader->track().duration * 48000)));
    else
      EXPECT_NEAR(double(whole.frames()), double(kFrames), 1152 * 2);

    // A reader started later yields the same samples as the whole decode at that frame.
    for (int64_t start : {int64_t(700), int64_t(48000 + 333)}) {
      ReadRequest request;
      request.start_frame = start;
      auto later = AssetReader::open((dir / c.file).string());
      Decoded part = read_all(*later, request);
      ASSERT_EQ(part.frames(), whole.frames() - size_t(start)) << start;
      double worst = 0;
      for (size_t i = 2048 * c.channels; i < 4096 * c.channels; ++i)
        worst = std::max(worst, double(std::fabs(part.samples[i] - whole.samples[start * c.channels + i])));
      EXPECT_LT(worst, 1e-3) << "start " << start;
    }
  }

  // The E-AC-3 5.1(side) stream on the bed: its surround lands in Ls, DRC does not squash it.
  ReadRequest bed;
  bed.channels = 12;
  bed.layout = ChannelLayout{tag::kAtmos7_1_4, 0, {}};
  Decoded d = read_file_all(dir / "a.mp4", bed);
  ASSERT_EQ(d.channels, 12u);
  std::vector<double> peak(12, 0.0);
  for (size_t f = 4800; f < d.frames() - 4800; ++f)
    for (int s = 0; s < 12; ++s) peak[s] = std::max(peak[s], double(std::fabs(d.samples[f * 12 + s])));
  EXPECT_NEAR(peak[0], 0.3, 0.03);
  EXPECT_NEAR(peak[4], 0.3, 0.03);
  for (int s : {1, 2, 5, 6, 7, 8, 9, 10, 11}) EXPECT_LT(peak[s], 0.01) << "slot " << s;
}

TEST(AssetReader, CancelUnblocksAReaderWaitingForData) {
  TempDir dir;
  const fs::path fifo = dir / "stalled.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A writer that sends a header and eight seconds of audio (more than the probe reads), then stalls with the pipe open.
  WavSpec spec;
  spec.channels = 1;
  const Bytes bytes = build_wav(spec, sine(8 * 48000, 1, 48000, 440, 0.5));
  int wfd = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(wfd, 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(wfd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
  });
  auto reader = AssetReader::open(fifo.string());
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->start({}));
  std::thread canceller([&] {
    writer.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reader->cancel();
  });
  size_t total = 0;
  ReadBlock b;
  while ((b = reader->next()).result == ReadResult::kFrames) total += b.frames;  // only once cancelled
  canceller.join();
  ::close(wfd);
  EXPECT_EQ(b.result, ReadResult::kCancelled);
  EXPECT_LE(total, 8 * 48000u);
  EXPECT_EQ(reader->next().result, ReadResult::kCancelled);  // stays cancelled
  EXPECT_EQ(reader->error(), "");
}

TEST(AssetReader, AFileCutShortIsAReadErrorNotTheEnd) {
  TempDir dir;
  const fs::path whole = cut_short_m4a(dir / "whole.m4a", 4, 1);
  const fs::path cut = cut_short_m4a(dir / "cut.m4a", 4, 0.6);
  if (whole.empty() || cut.empty()) GTEST_SKIP() << "ffmpeg could not make ALAC";
  struct Case {
    fs::path path;
    ReadResult last;
  };
  for (const Case& c : {Case{whole, ReadResult::kEnd}, Case{cut, ReadResult::kError}}) {
    SCOPED_TRACE(c.path.string());
    auto reader = AssetReader::open(c.path.string());
    ASSERT_TRUE(reader);  // the index is intact: the cut only shows while reading
    ASSERT_TRUE(reader->start({}));
    size_t frames = 0;
    ReadBlock b;
    while ((b = reader->next()).result == ReadResult::kFrames) frames += b.frames;
    EXPECT_EQ(b.result, c.last) << reader->error();
    EXPECT_EQ(reader->next().result, c.last);  // and stays there
    if (c.last == ReadResult::kEnd) {
      EXPECT_EQ(frames, 4 * 48000u);
      EXPECT_EQ(reader->error(), "");
    } else {
      EXPECT_GT(frames, 48000u);  // what the file still holds comes first
      EXPECT_LT(frames, 3 * 48000u);
      EXPECT_FALSE(reader->error().empty());
      EXPECT_EQ(reader->error().find('\n'), std::string::npos);
    }
  }
}

TEST(AssetReader, UnreadableInputsFailWithAReason) {
  TempDir dir;
  write_file(dir / "text.wav", Bytes{'h', 'e', 'l', 'l', 'o'});
  WavSpec spec;
  Bytes truncated = build_wav(spec, sine(1000, 2, 48000, 440, 0.5));
  truncated.resize(30);
  write_file(dir / "truncated.wav", truncated);
  write_file(dir / "empty.wav", Bytes{});
  for (const fs::path& path : {dir / "missing.wav", dir / "text.wav", dir / "truncated.wav",
                               dir / "empty.wav", dir.path()}) {
    SCOPED_TRACE(path.string());
    std::string error;
    EXPECT_FALSE(AssetReader::open(path.string(), &error));
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(AssetReader::open(""));
}

TEST(AssetReader, EmptyAndTruncatedDataChunksEndCleanly) {
  TempDir dir;
  WavSpec spec;
  auto empty = write_wav(dir / "empty-data.wav", spec, {});
  Decoded d = read_file_all(empty);
  EXPECT_EQ(d.frames(), 0u);

  // The data chunk claims far more than the file holds (a copy cut short).
  spec.data_declared_size = 1u << 30;
  const auto source = ramp(5000, 2);
  auto cut = write_wav(dir / "cut.wav", spec, source);
  d = read_file_all(cut);
  ASSERT_EQ(d.samples.size(), source.size());
  EXPECT_NEAR(d.samples.back(), source.back(), 1.0 / 32768);
}

TEST(AssetReader, RefusesRequestsItCannotHonour) {
  TempDir dir;
  auto path = write_wav(dir / "a.wav", WavSpec{}, silence(100, 2));
  auto reader = AssetReader::open(path.string());
  ASSERT_TRUE(reader);
  ReadRequest r;
  r.sample_rate = 0;
  EXPECT_FALSE(reader->start(r));
  r.sample_rate = std::nan("");
  EXPECT_FALSE(reader->start(r));
  r = {};
  r.layout = ChannelLayout{tag::kMpeg5_1_A, 0, {}};
  EXPECT_FALSE(reader->start(r));
  r.layout = ChannelLayout{tag::kAtmos7_1_4, 0, {}};
  r.channels = 6;
  EXPECT_FALSE(reader->start(r));
  r = {};
  r.start_frame = -5;
  EXPECT_FALSE(reader->start(r));
  EXPECT_EQ(reader->next().result, ReadResult::kError);  // never started
}

TEST(ChannelLayouts, StandardTagsAndBitmaps) {
  EXPECT_EQ(labels_of(*layout_for_tag(tag::kAtmos7_1_4)),
            (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 33, 34, 13, 15, 52, 54}));
  EXPECT_EQ(labels_of(*layout_for_tag(tag::kMpeg5_1_A)), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(labels_of(*layout_for_tag(tag::kDiscreteInOrder | 3)),
            (std::vector<uint32_t>{0x10000, 0x10001, 0x10002}));
  for (uint32_t t : {tag::kMono, tag::kStereo, tag::kMpeg7_1_C, tag::kAtmos5_1_4, tag::kAtmos9_1_6})
    EXPECT_EQ(layout_for_tag(t)->size(), tag::channel_count(t)) << std::hex << t;
  EXPECT_FALSE(layout_for_tag(0));
  EXPECT_FALSE(layout_for_tag(tag::kUseChannelBitmap));
  EXPECT_FALSE(layout_for_tag(0x12345678));

  EXPECT_EQ(labels_of(*layout_for_bitmap(0x3F)), (std::vector<uint32_t>{1, 2, 3, 4, 33, 34}));
  EXPECT_EQ(labels_of(*layout_for_bitmap(0x60F)), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(layout_for_bitmap(0));
  EXPECT_FALSE(layout_for_bitmap(1u << 20));  // a bit with no channel

  EXPECT_EQ(format_id_for_codec(0x10000), "lpcm");  // PCM s16le
}
