// Mono WAV sets for the multi-mono tests.
#pragma once
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace vemra::multi_mono::testing {

inline test::WavSpec mono_spec(uint16_t bits = 16, uint32_t rate = 48000, bool is_float = false) {
  test::WavSpec s;
  s.channels = 1;
  s.bits = bits;
  s.sample_rate = rate;
  s.is_float = is_float;
  return s;
}

// One mono file whose samples differ from every other file's (seeded by `seed`).
inline std::string write_mono(const test::fs::path& path, const test::WavSpec& spec, size_t frames, uint64_t seed) {
  test::write_wav(path, spec, test::noise(frames, 1, 0.5, seed));
  return path.string();
}

// Files named {base}_{token}.wav for each token; returns their paths in the given order.
inline std::vector<std::string> write_set(const test::fs::path& dir, const std::string& base,
                                          const std::vector<std::string>& tokens, const test::WavSpec& spec,
                                          size_t frames) {
  std::vector<std::string> paths;
  uint64_t seed = 1;
  for (const auto& t : tokens) paths.push_back(write_mono(dir / (base + "_" + t + ".wav"), spec, frames, seed++));
  return paths;
}

inline const std::vector<std::string> kTokens51 = {"L", "R", "C", "LFE", "Ls", "Rs"};
inline const std::vector<std::string> kTokens71 = {"L", "R", "C", "LFE", "Ls", "Rs", "Lb", "Rb"};

}  // namespace vemra::multi_mono::testing
