#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_support.h"

using namespace vemra::test;

// The writers are used as ground truth everywhere: check their bytes against the formats.
TEST(WavWriter, RiffPcm16HeaderAndRoundTrip) {
  TempDir dir;
  WavSpec spec;
  spec.channels = 2;
  const auto samples = sine(100, 2, 48000, 1000, 0.5);
  auto path = write_wav(dir / "a.wav", spec, samples);
  const Bytes b = read_file(path);
  ASSERT_EQ(b.size(), 44u + 400u);
  EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
  EXPECT_EQ(b[4] | b[5] << 8, static_cast<int>(b.size() - 8));
  auto w = read_wav(path);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->channels, 2);
  ASSERT_EQ(w->samples.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(w->samples[i], samples[i], 1.0 / 32768);
}

TEST(WavWriter, Rf64WithDs64CarriesSizes) {
  TempDir dir;
  WavSpec spec;
  spec.container = Container::Rf64;
  spec.bits = 32;
  spec.is_float = true;
  spec.channels = 3;
  auto path = write_wav(dir / "b.wav", spec, ramp(10, 3));
  const Bytes b = read_file(path);
  EXPECT_EQ(std::memcmp(b.data(), "RF64", 4), 0);
  EXPECT_EQ(std::memcmp(&b[12], "ds64", 4), 0);
  uint64_t data_size = 0;
  std::memcpy(&data_size, &b[28], 8);
  EXPECT_EQ(data_size, 120u);
  auto w = read_wav(path);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->samples, ramp(10, 3));
}

TEST(DsfWriter, BlockInterleavedLayout) {
  DsfSpec spec;
  const Bytes left(10, 0xAA), right(10, 0x55);
  const Bytes b = build_dsf(spec, {left, right});
  ASSERT_EQ(b.size(), 92u + 2 * 4096u);
  EXPECT_EQ(b[92], 0xAA);
  EXPECT_EQ(b[92 + 4096], 0x55);
  EXPECT_EQ(b[92 + 10], 0);
}
