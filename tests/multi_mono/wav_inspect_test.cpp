/*
 * Feeds inspect_wav_file hand-built WAV byte images and checks what it extracts from valid files
 * and the exact error it raises for each malformed one. Valid cases span plain and extensible fmt
 * chunks, PCM and float, and RIFF, RF64 and BW64 containers; most invalid ones are a ten-frame
 * 16-bit mono file with one little-endian field overwritten at a fixed offset. Each refusal must
 * carry a code, a bare file name, an optional detail and a diagnostic with the full path.
 * inspect_multi_mono is then checked on whole sets.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/multi_mono/wav_inspect.h"
#include "tests/multi_mono/fixtures.h"

namespace vemra::multi_mono {
namespace {

using test::Bytes;
using test::Chunk;
using test::Container;
using testing::mono_spec;

// Stores v low byte first: 0xFFFE at offset 20 gives b[20] = 0xFE and b[21] = 0xFF.
void set_u16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Same for 32 bits, four bytes low to high: 1000 becomes E8 03 00 00.
void set_u32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes wav(const test::WavSpec& spec, size_t frames = 10) { return test::build_wav(spec, test::ramp(frames, spec.channels)); }

// 48 kHz mono with the extensible fmt, whose separate valid-bits field lets the container be wider
// than the samples, as in 24 valid bits in 32.
Bytes extensible(uint16_t bits, uint16_t valid, bool is_float = false) {
  auto s = mono_spec(bits, 48000, is_float);
  s.extensible = true;
  s.valid_bits = valid;
  s.channel_mask = 4;
  return wav(s);
}

// Each test gets its own temporary folder; put writes the bytes there and returns the full path.
class WavInspect : public ::testing::Test {
 protected:
  std::string put(const std::string& name, const Bytes& bytes) {
    const auto p = dir_ / name;
    test::write_file(p, bytes);
    return p.string();
  }
  test::TempDir dir_;
};

TEST_F(WavInspect, AcceptsEveryContainerAndEncoding) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint16_t bits, valid;
    SampleFormat format;
    uint64_t data_offset;
  };
  auto rf64 = mono_spec(24);
  rf64.container = Container::Rf64;
  auto bw64 = mono_spec(16);
  bw64.container = Container::Bw64;
  auto with_junk = mono_spec(16);
  with_junk.before_fmt = {Chunk{"JUNK", Bytes(5, 0), std::nullopt, true}};  // odd body with its pad byte
  // Offsets follow chunk sizes: 12-byte RIFF header + 24-byte fmt chunk + 8-byte data header = 44;
  // the 40-byte extensible body gives 12 + 48 + 8 = 68; a 36-byte ds64 chunk makes 80; JUNK adds 8
  // + 5 + 1 pad = 14 for 58.
  const std::vector<Case> cases = {
      {"pcm16.wav", wav(mono_spec(16)), 16, 16, SampleFormat::PcmInteger, 44},
      {"pcm24.wav", wav(mono_spec(24)), 24, 24, SampleFormat::PcmInteger, 44},
      {"float.wav", wav(mono_spec(32, 48000, true)), 32, 32, SampleFormat::IeeeFloat, 44},
      {"ext24in32.wav", extensible(32, 24), 32, 24, SampleFormat::PcmInteger, 68},
      {"extfloat.wav", extensible(32, 32, true), 32, 32, SampleFormat::IeeeFloat, 68},
      {"rf64.wav", wav(rf64), 24, 24, SampleFormat::PcmInteger, 80},
      {"bw64.wav", wav(bw64), 16, 16, SampleFormat::PcmInteger, 80},
      {"junk.wav", wav(with_junk), 16, 16, SampleFormat::PcmInteger, 58},
  };
  for (const auto& c : cases) {
    auto r = inspect_wav_file(put(c.name, c.bytes));
    ASSERT_FALSE(error_of(r)) << c.name << ": " << error_of(r)->diagnostic;
    const auto& i = std::get<MonoWavInfo>(r);
    EXPECT_EQ(i.bits, c.bits) << c.name;
    EXPECT_EQ(i.valid_bits, c.valid) << c.name;
    EXPECT_EQ(i.format, c.format) << c.name;
    EXPECT_EQ(i.frames, 10u) << c.name;
    // Bytes per sample follow the container, so the 24-in-32 case expects 4, and data_size is
    // frames times that, e.g. 10 × 3 = 30 for pcm24.
    EXPECT_EQ(i.bytes_per_sample, c.bits / 8u) << c.name;
    EXPECT_EQ(i.data_size, 10u * c.bits / 8) << c.name;
    EXPECT_EQ(i.data_offset, c.data_offset) << c.name;
    EXPECT_EQ(i.sample_rate, 48000u) << c.name;
  }
}

TEST_F(WavInspect, RefusesEveryInconsistency) {
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    ErrorCode code;
    std::optional<std::string> detail;
    std::string diagnostic;  // "{}" stands for the full path
  };
  const Bytes pcm16 = wav(mono_spec(16));  // fmt body at 20, data header at 36, data body at 44
  // The base is captured by value, so each factory yields a freshly patched copy and pcm16 stays
  // untouched for later cases.
  auto patched = [&](Bytes base, std::function<void(Bytes&)> fn) {
    return [=] {
      Bytes b = base;
      fn(b);
      return b;
    };
  };
  auto from_spec = [](test::WavSpec s) { return [=] { return wav(s); }; };

  auto stereo = mono_spec(16);
  stereo.channels = 2;
  auto rf64_junk_first = mono_spec(16);
  rf64_junk_first.container = Container::Rf64;
  rf64_junk_first.ds64_first = false;
  rf64_junk_first.before_fmt = {Chunk{"JUNK", Bytes(4, 0), std::nullopt, true}};
  auto dup_fmt = mono_spec(16);
  dup_fmt.before_data = {Chunk{"fmt ", Bytes(16, 0), std::nullopt, true}};
  auto dup_data = mono_spec(16);
  dup_data.after_data = {Chunk{"data", Bytes(2, 0), std::nullopt, true}};
  // A 3-byte LIST body with no pad byte: it spans 72 to 75, and the pad position 75 is also the
  // container end.
  auto unpadded = mono_spec(16);
  unpadded.after_data = {Chunk{"LIST", Bytes(3, 0), std::nullopt, false}};
  // Declares 1000 data bytes while only 20 are written, so the chunk runs past the container end
  // of 64.
  auto long_data = mono_spec(16);
  long_data.data_declared_size = 1000;
  // Here the ds64 size field sits at 16, riffSize at 20 (low) and 24 (high), sampleCount at 36;
  // ten 16-bit frames make the file 80 + 20 = 100 bytes.
  auto rf64 = mono_spec(16);
  rf64.container = Container::Rf64;

  // Size cases: 1000 + 8 = 1008 against 44 + 20 = 64 bytes on disk; 5000 + 8 = 5008 against 100;
  // an all-ones 64-bit riffSize cannot take the 8 header bytes without overflow; sampleCount 11
  // conflicts with 20 / 2 = 10 frames.
  const std::vector<Case> cases = {
      {"tiny", [] { return Bytes{'R', 'I', 'F', 'F', 1}; }, ErrorCode::NotWav, std::nullopt,
       "File '{}' is too short to be a valid WAV"},
      {"rifx", patched(pcm16, [](Bytes& b) { b[3] = 'X'; }), ErrorCode::NotWav, std::nullopt,
       "File '{}' is not a valid RIFF/RF64/BW64 WAVE file"},
      {"riff size beyond file", patched(pcm16, [](Bytes& b) { set_u32(b, 4, 1000); }), ErrorCode::CorruptWav,
       std::nullopt, "Declared RIFF container size 1008 exceeds physical file length 64 in '{}'"},
      {"riff size 2", patched(pcm16, [](Bytes& b) { set_u32(b, 4, 2); }), ErrorCode::CorruptWav, std::nullopt,
       "Invalid RIFF container size 2 in '{}'"},
      {"stereo", from_spec(stereo), ErrorCode::NotMono, "2",
       "Expected mono (1 channel) for multi-mono input, but '{}' has 2 channels"},
      {"pcm 20-bit", patched(pcm16, [](Bytes& b) { set_u16(b, 34, 20); }), ErrorCode::UnsupportedFormat,
       "PCM 20-bit", "Unsupported PCM bit depth 20 in '{}'"},
      {"float 64-bit", patched(wav(mono_spec(32, 48000, true)), [](Bytes& b) { set_u16(b, 34, 64); }),
       ErrorCode::UnsupportedFormat, "IEEE Float 64-bit", "Unsupported IEEE Float bit depth 64 in '{}'"},
      {"adpcm", patched(pcm16, [](Bytes& b) { set_u16(b, 20, 2); }), ErrorCode::UnsupportedFormat,
       "format tag 0x0002", "Unsupported WAV format tag 0x0002 in '{}'"},
      {"extensible tag in a 16-byte fmt", patched(pcm16, [](Bytes& b) { set_u16(b, 20, 0xFFFE); }),
       ErrorCode::UnsupportedFormat, "fmt chunk size 16", "Invalid WAVE_FORMAT_EXTENSIBLE fmt chunk size (16 < 40) in '{}'"},
      {"cbSize", patched(extensible(24, 24), [](Bytes& b) { set_u16(b, 36, 10); }), ErrorCode::UnsupportedFormat,
       "cbSize 10", "Invalid WAVE_FORMAT_EXTENSIBLE cbSize (10 < 22) in '{}'"},
      {"subformat", patched(extensible(24, 24), [](Bytes& b) { b[44] = 9; }), ErrorCode::UnsupportedFormat,
       "unknown extensible subformat", "Unsupported WAVE_FORMAT_EXTENSIBLE subformat in '{}'"},
      {"valid 0", patched(extensible(24, 24), [](Bytes& b) { set_u16(b, 38, 0); }), ErrorCode::UnsupportedFormat,
       "valid bits 0 in 24-bit container", "Invalid valid bits per sample 0 (container is 24 bits) in '{}'"},
      {"valid 25", patched(extensible(24, 24), [](Bytes& b) { set_u16(b, 38, 25); }), ErrorCode::UnsupportedFormat,
       "valid bits 25 in 24-bit container", "Invalid valid bits per sample 25 (container is 24 bits) in '{}'"},
      {"extensible pcm 20", patched(extensible(24, 20), [](Bytes& b) { set_u16(b, 34, 20); }),
       ErrorCode::UnsupportedFormat, "PCM 20-bit", "Unsupported PCM bit depth 20 in '{}'"},
      {"rf64 junk first", from_spec(rf64_junk_first), ErrorCode::CorruptWav, std::nullopt,
       "RF64/BW64 file '{}' must have ds64 as the first chunk"},
      {"rf64 too short", [&] {
         Bytes b = wav(rf64);
         // 39 bytes ends inside the ds64 body, which starts at 20 and needs 28 bytes.
         b.resize(39);
         return b;
       }, ErrorCode::CorruptWav,
       std::nullopt, "RF64/BW64 file '{}' is too short for ds64 chunk"},
      {"rf64 small ds64", patched(wav(rf64), [](Bytes& b) { set_u32(b, 16, 20); }), ErrorCode::CorruptWav,
       std::nullopt, "Corrupt ds64 chunk in '{}': size 20 < 28"},
      {"rf64 riff size beyond file", patched(wav(rf64), [](Bytes& b) { set_u32(b, 20, 5000); }), ErrorCode::CorruptWav,
       std::nullopt, "Declared RF64/BW64 container size 5008 (from ds64.riffSize) exceeds physical file length 100 in '{}'"},
      {"rf64 riff size overflow", patched(wav(rf64), [](Bytes& b) { set_u32(b, 20, 0xFFFFFFFF); set_u32(b, 24, 0xFFFFFFFF); }),
       ErrorCode::CorruptWav, std::nullopt, "RF64/BW64 ds64.riffSize overflow in '{}'"},
      {"rf64 sample count", patched(wav(rf64), [](Bytes& b) { set_u32(b, 36, 11); }), ErrorCode::CorruptWav,
       std::nullopt, "Conflicting ds64 sampleCount (11) vs data chunk frames (10) in '{}'"},
      {"duplicate fmt", from_spec(dup_fmt), ErrorCode::CorruptWav, std::nullopt, "Duplicate fmt chunk in '{}'"},
      {"duplicate data", from_spec(dup_data), ErrorCode::CorruptWav, std::nullopt,
       "Duplicate data chunk found in WAV file '{}'"},
      {"data beyond container", from_spec(long_data), ErrorCode::CorruptWav, std::nullopt,
       "Truncated chunk '\"data\"' at offset 36 in '{}': declared size 1000 exceeds container end 64"},
      {"pad beyond container", from_spec(unpadded), ErrorCode::CorruptWav, std::nullopt,
       "Chunk '\"LIST\"' padding at offset 75 exceeds container end 75 in '{}'"},
      {"stray header bytes", patched(pcm16, [](Bytes& b) {
         // Four extra bytes at 64 with the RIFF size raised to cover them, so the container ends
         // at 68, too early for an 8-byte chunk header.
         b.insert(b.end(), {'a', 'b', 'c', 'd'});
         set_u32(b, 4, static_cast<uint32_t>(b.size() - 8));
       }),
       ErrorCode::CorruptWav, std::nullopt, "Truncated chunk header at offset 64 in '{}': extends beyond container end 68"},
      {"odd data", patched(pcm16, [](Bytes& b) {
         // Size 19 leaves 19 % 2 = 1 over; the file is cut to 64 so the chunk and its pad byte
         // still fit.
         set_u32(b, 40, 19);
         b.resize(44 + 20);
       }),
       ErrorCode::CorruptWav, std::nullopt,
       "Data chunk size 19 has remainder when divided by bytes per sample (2) in '{}'"},
      {"fmt only", [&] {
         // Keeps the 12-byte header and fmt chunk (36 bytes) and sets the RIFF size to 36 − 8 =
         // 28.
         Bytes b(pcm16.begin(), pcm16.begin() + 36);
         set_u32(b, 4, 28);
         return b;
       }, ErrorCode::CorruptWav, std::nullopt, "Missing data chunk in '{}'"},
      {"data only", [&] {
         Bytes b = pcm16;
         // Removes the 24-byte fmt chunk at bytes 12 to 35, then rewrites the RIFF size for the
         // shorter file.
         b.erase(b.begin() + 12, b.begin() + 36);
         set_u32(b, 4, static_cast<uint32_t>(b.size() - 8));
         return b;
       }, ErrorCode::CorruptWav, std::nullopt, "Missing fmt chunk in '{}'"},
      {"fmt size 12", patched(pcm16, [](Bytes& b) { set_u32(b, 16, 12); }), ErrorCode::CorruptWav, std::nullopt,
       "Corrupt fmt chunk in '{}': size < 16"},
  };
  for (const auto& c : cases) {
    // Every case reuses the name case.wav, so the reported file is always that bare name while the
    // diagnostic holds the full path.
    const std::string path = put("case.wav", c.make());
    auto r = inspect_wav_file(path);
    const auto* e = error_of(r);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->code, c.code) << c.name << ": " << e->diagnostic;
    EXPECT_EQ(e->file, "case.wav") << c.name;
    EXPECT_EQ(e->detail, c.detail) << c.name;
    std::string want = c.diagnostic;
    want.replace(want.find("{}"), 2, path);
    EXPECT_EQ(e->diagnostic, want) << c.name;
  }
}

TEST_F(WavInspect, MissingFileIsCorrupt) {
  auto r = inspect_wav_file((dir_ / "gone.wav").string());
  ASSERT_TRUE(error_of(r));
  EXPECT_EQ(error_of(r)->code, ErrorCode::CorruptWav);
  // Only the start of the diagnostic is checked; rfind at position 0 matches a prefix.
  EXPECT_EQ(error_of(r)->diagnostic.rfind("Failed to open WAV file '", 0), 0u);
}

TEST_F(WavInspect, SetInspection) {
  const auto spec = mono_spec(16);
  auto six = testing::write_set(dir_.path(), "Mix", testing::kTokens51, spec, 100);
  auto r = inspect_multi_mono(six);
  ASSERT_FALSE(error_of(r)) << error_of(r)->diagnostic;
  const auto& ins = std::get<MultiMonoInspection>(r);
  EXPECT_EQ(ins.layout, Layout::Surround51);
  EXPECT_TRUE(ins.fully_resolved);
  const auto j = ins.to_json();
  // The first 30 characters pin the key order, layout before files, without depending on the
  // temporary paths.
  EXPECT_EQ(j.dump().substr(0, 30), R"({"layout":"surround51","files")");
  // Comparing dumps of ordered_json also checks the key order inside each file entry.
  EXPECT_EQ(j["files"][3].dump(),
            nlohmann::ordered_json({{"path", six[3]}, {"displayName", "Mix_LFE.wav"}, {"channel", "lfe"},
                                    {"sampleRate", 48000}, {"bitsPerSample", 16}, {"sampleFrames", 100}})
                .dump());

  // Two files claiming L: both lose their channel. Mix_Lrs has no 5.1 token but is listed.
  auto dup = testing::write_set(dir_.path(), "Dup", {"L", "fl", "C", "LFE", "Ls", "Lrs"}, spec, 10);
  auto d = inspect_multi_mono(dup);
  ASSERT_FALSE(error_of(d));
  const auto& di = std::get<MultiMonoInspection>(d);
  EXPECT_FALSE(di.fully_resolved);
  ASSERT_EQ(di.files.size(), 6u);
  EXPECT_EQ(di.files[0].channel, std::nullopt);
  EXPECT_EQ(di.files[1].channel, std::nullopt);
  EXPECT_EQ(di.files[2].channel, Channel::C);
  EXPECT_EQ(di.files[5].channel, std::nullopt);
  // An unresolved channel serialises as JSON null.
  EXPECT_EQ(di.to_json()["files"][0]["channel"], nullptr);

  // Seven paths; a stereo member stops the inspection at that file.
  auto seven = six;
  seven.push_back(six[0]);
  auto w = inspect_multi_mono(seven);
  ASSERT_TRUE(error_of(w));
  EXPECT_EQ(error_of(w)->to_json().dump(),
            R"({"code":"wrongFileCount","file":null,"detail":"7","diagnostic":"Expected exactly 6 mono files (5.1) or 8 mono files (7.1) for multi-mono, got 7"})");
  auto st = mono_spec(16);
  st.channels = 2;
  // Overwrites the right channel with a two-channel file, so the error names that file and gives 2
  // as the detail.
  test::write_wav(dir_ / "Mix_R.wav", st, test::ramp(10, 2));
  auto m = inspect_multi_mono(six);
  ASSERT_TRUE(error_of(m));
  EXPECT_EQ(error_of(m)->code, ErrorCode::NotMono);
  EXPECT_EQ(error_of(m)->file, "Mix_R.wav");
  EXPECT_EQ(error_of(m)->detail, "2");
}

}  // namespace
}  // namespace vemra::multi_mono
