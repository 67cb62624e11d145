#include <gtest/gtest.h>

#include <functional>

#include "tests/support/test_support.h"
#include "vemra-engine/src/dsd/dsf.h"

namespace vemra::dsd {
namespace {

using test::Bytes;
using test::DsfSpec;

DsfResult parse(const Bytes& b) { return parse_dsf(b); }

std::string error_text(const DsfResult& r) {
  const auto* e = std::get_if<DsfError>(&r);
  return e ? e->text() : "(parsed)";
}

void set_u32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void set_u64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes stereo_file(size_t bytes_per_channel, uint32_t block = 4096) {
  Bytes a(bytes_per_channel), b(bytes_per_channel);
  for (size_t i = 0; i < bytes_per_channel; ++i) {
    a[i] = static_cast<uint8_t>(i * 7 + 1);
    b[i] = static_cast<uint8_t>(255 - i * 3);
  }
  DsfSpec spec;
  spec.block_size = block;
  return test::build_dsf(spec, {a, b});
}

TEST(DsfParser, DeinterleavesBlocksAndKeepsHeaderValues) {
  // 10000 bytes per channel: two full 4096-byte blocks and a 1808-byte tail.
  const Bytes file = stereo_file(10000);
  auto r = parse(file);
  ASSERT_TRUE(std::holds_alternative<DsfFile>(r)) << error_text(r);
  const auto& f = std::get<DsfFile>(r);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.sample_rate, 2822400u);
  EXPECT_EQ(f.block_size, 4096u);
  EXPECT_EQ(f.sample_count, 80000u);
  ASSERT_EQ(f.channel_data.size(), 2u);
  ASSERT_EQ(f.channel_data[0].size(), 10000u);
  for (size_t i = 0; i < 10000; ++i) {
    ASSERT_EQ(f.channel_data[0][i], static_cast<uint8_t>(i * 7 + 1)) << i;
    ASSERT_EQ(f.channel_data[1][i], static_cast<uint8_t>(255 - i * 3)) << i;
  }
}

TEST(DsfParser, EdgeCasesThatParse) {
  {  // header only, no samples
    DsfSpec spec;
    spec.sample_count = 0;
    auto r = parse(test::build_dsf(spec, {Bytes{}, Bytes{}}));
    ASSERT_TRUE(std::holds_alternative<DsfFile>(r)) << error_text(r);
    EXPECT_TRUE(std::get<DsfFile>(r).channel_data[0].empty());
  }
  {  // 8193 samples: the incomplete last byte is dropped
    DsfSpec spec;
    spec.sample_count = 8193;
    auto r = parse(test::build_dsf(spec, {Bytes(1025, 1), Bytes(1025, 2)}));
    ASSERT_TRUE(std::holds_alternative<DsfFile>(r)) << error_text(r);
    EXPECT_EQ(std::get<DsfFile>(r).channel_data[0].size(), 1024u);
  }
  {  // 5.1 type with six channels; an unlisted type with a non-zero count
    DsfSpec spec;
    spec.channels = 6;
    spec.channel_type = 7;
    EXPECT_TRUE(std::holds_alternative<DsfFile>(parse(test::build_dsf(spec, std::vector<Bytes>(6, Bytes(16, 3))))));
    DsfSpec odd;
    odd.channel_type = 9;
    EXPECT_TRUE(std::holds_alternative<DsfFile>(parse(test::build_dsf(odd, {Bytes(16), Bytes(16)}))));
  }
  {  // bits per sample 8 is accepted
    DsfSpec spec;
    spec.bits_per_sample = 8;
    EXPECT_TRUE(std::holds_alternative<DsfFile>(parse(test::build_dsf(spec, {Bytes(16), Bytes(16)}))));
  }
}

TEST(DsfParser, ErrorsNameTheOffendingValue) {
  const Bytes good = stereo_file(64, 32);
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    std::string text;
  };
  auto patched = [&](auto fn) {
    return [=] {
      Bytes b = good;
      fn(b);
      return b;
    };
  };
  auto spec_file = [](DsfSpec spec, uint16_t channels) {
    return [=] { return test::build_dsf(spec, std::vector<Bytes>(channels, Bytes(64))); };
  };
  DsfSpec mono_mismatch;
  mono_mismatch.channel_type = 7;
  mono_mismatch.channels = 7;
  DsfSpec unlisted;
  unlisted.channel_type = 9;
  unlisted.channels = 0;
  DsfSpec version;
  version.format_version = 2;
  DsfSpec id;
  id.format_id = 1;
  DsfSpec bits;
  bits.bits_per_sample = 2;
  DsfSpec block4100;
  block4100.block_size = 4100;

  const std::vector<Case> cases = {
      {"empty", [] { return Bytes{}; }, "DSF too short: need 28 bytes for the DSD chunk header, got 0"},
      {"cut in fmt", [&] { return Bytes(good.begin(), good.begin() + 30); },
       "DSF too short: need 40 bytes for the DSD chunk header, got 30"},
      {"cut in fmt body", [&] { return Bytes(good.begin(), good.begin() + 79); },
       "DSF too short: need 80 bytes for the DSD chunk header, got 79"},
      {"cut before data", [&] { return Bytes(good.begin(), good.begin() + 91); },
       "DSF too short: need 92 bytes for the DSD chunk header, got 91"},
      {"magic", patched([](Bytes& b) { b[0] = 'X'; }), "DSF: first 4 bytes are not \"DSD \""},
      {"dsd size", patched([](Bytes& b) { set_u64(b, 4, 29); }), "DSF: DSD chunk size field is 29, expected 28"},
      {"fmt magic", patched([](Bytes& b) { b[28] = 'F'; }), "DSF: fmt chunk magic is not \"fmt \""},
      {"fmt size", patched([](Bytes& b) { set_u64(b, 32, 50); }), "DSF: fmt chunk size field is 50, expected 52"},
      {"version", spec_file(version, 2), "DSF: format version 2 is not 1"},
      {"format id", spec_file(id, 2), "DSF: format id 1 is not 0 (raw DSD)"},
      {"type 7 count 7", spec_file(mono_mismatch, 7), "DSF: channel type 7 disagrees with channel num 7"},
      {"type 9 count 0", spec_file(unlisted, 0), "DSF: channel type 9 is outside the recognised layout table"},
      {"bits", spec_file(bits, 2), "DSF: bits per sample 2 is neither 1 nor 8"},
      {"block 0", [&] {
         Bytes b = good;
         set_u32(b, 72, 0);
         return b;
       }, "DSF: block size per channel is 0"},
      {"block 4100", spec_file(block4100, 2), "DSF: block_size_per_channel 4100 is not a multiple of 8"},
      {"data magic", patched([](Bytes& b) { b[80] = 'D'; }), "DSF: data chunk magic is not \"data\""},
      {"overflow", patched([](Bytes& b) {
         set_u32(b, 48, 9);
         set_u32(b, 52, 9);
         set_u64(b, 64, UINT64_MAX);
       }),
       "DSF: sample_count 18446744073709551615 / 8 * channels 9 overflows u64"},
      {"data size", patched([](Bytes& b) { set_u64(b, 84, 100); }),
       "DSF: data chunk is 100 bytes, need at least 128 for the declared sample count"},
      {"truncated payload", [&] { return Bytes(good.begin(), good.end() - 40); },
       "DSF: unexpected EOF at offset 92, need 128 more bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(parse(c.make())), c.text) << c.name;
}

TEST(DsfParser, TruncatedTailBlockIsReported) {
  // 40 bytes per channel in 32-byte blocks: one full group, then an 8-byte tail whose group
  // must still hold channel 1's block start.
  Bytes file = stereo_file(40, 32);
  // Full groups end at 92 + 64; the last group needs 8 + 32 bytes: keep only 20 of them (the
  // payload check passes because the file still holds 80 sample bytes plus padding).
  file.resize(92 + 64 + 20);
  set_u64(file, 84, 12 + 80);
  EXPECT_EQ(error_text(parse(file)), "DSF: unexpected EOF at offset 156, need 40 more bytes");
}

TEST(DopPack, WordsMarkersAndBitReversal) {
  const Bytes a = {0x01, 0x80, 0x0F, 0xF0}, b = {0xFF, 0x00, 0x01, 0x02};
  const std::span<const uint8_t> streams[2] = {a, b};
  const auto words = dop_pack(streams, true);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0], 0x058001u);
  EXPECT_EQ(words[1], 0x05FF00u);
  EXPECT_EQ(words[2], 0xFAF00Fu);
  EXPECT_EQ(words[3], 0xFA8040u);

  const auto plain = dop_pack(streams, false);
  EXPECT_EQ(plain[0], 0x050180u);

  const Bytes three = {0xAA, 0xBB, 0xCC};
  const std::span<const uint8_t> one[1] = {three};
  const auto odd = dop_pack(one, false);
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[0], 0x05AABBu);
  EXPECT_EQ(odd[1], 0xFACC00u);
}

}  // namespace
}  // namespace vemra::dsd
