// Frames a WAVE file declares against the frames it holds.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "vemra-engine/src/adm/wav_extent.h"

namespace vemra::adm {
namespace {

using test::Container;

TEST(WavExtent, DeclaredAgainstFound) {
  struct Case {
    const char* name;
    Container container;
    size_t chop;  // bytes cut off the end
    std::optional<uint64_t> declared_size;
    std::optional<WavExtent> want;
  };
  // 1000 frames of 16-bit stereo: 4000 bytes of data.
  const std::vector<Case> cases = {
      {"whole RIFF", Container::Riff, 0, std::nullopt, WavExtent{1000, 1000}},
      {"RIFF cut short", Container::Riff, 400, std::nullopt, WavExtent{1000, 900}},
      {"RIFF cut mid-frame", Container::Riff, 402, std::nullopt, WavExtent{1000, 899}},
      {"RF64 cut short, size in ds64", Container::Rf64, 800, std::nullopt, WavExtent{1000, 800}},
      {"BW64 whole", Container::Bw64, 0, std::nullopt, WavExtent{1000, 1000}},
      {"RIFF streamed with an open length", Container::Riff, 0, 0xFFFFFFFFu, std::nullopt},
      {"cut inside the header", Container::Riff, 4000 + 20, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    test::WavSpec spec;
    spec.container = c.container;
    spec.data_declared_size = c.declared_size;
    spec.after_data = {test::Chunk{"LIST", test::Bytes(10, 0), std::nullopt, true}};
    auto bytes = test::build_wav(spec, test::noise(1000, 2, 0.1, 1));
    // The chunk after the data goes with the cut: a cut file ends inside its samples.
    if (c.chop > 0) bytes.resize(bytes.size() - 18 - c.chop);
    MemorySource source(bytes.data(), bytes.size());
    const auto got = wav_data_extent(source);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->frames_declared, c.want->frames_declared) << c.name;
    EXPECT_EQ(got->frames_found, c.want->frames_found) << c.name;
    EXPECT_EQ(got->truncated(), c.want->frames_found < c.want->frames_declared) << c.name;
  }
}

TEST(WavExtent, NotAWaveFileOrNotThere) {
  const std::string text = "RIFF\x10\0\0\0AVI LIST";
  MemorySource avi(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_FALSE(wav_data_extent(avi));
  MemorySource empty(nullptr, 0);
  EXPECT_FALSE(wav_data_extent(empty));
  EXPECT_FALSE(wav_data_extent("/nonexistent/master.wav"));
}

}  // namespace
}  // namespace vemra::adm
