// DSF parsing on arbitrary bytes: a file record whose channel streams hold exactly
// sample_count / 8 bytes each, or an error; then DoP packing of what was parsed.
#include <cstdint>
#include <cstdlib>

#include "vemra-engine/src/dsd/dsf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = vemra::dsd::parse_dsf(std::span<const uint8_t>(data, size));
  if (const auto* f = std::get_if<vemra::dsd::DsfFile>(&r)) {
    if (f->channel_data.size() != f->channels) std::abort();
    std::vector<std::span<const uint8_t>> streams;
    for (const auto& c : f->channel_data) {
      if (c.size() != f->sample_count / 8) std::abort();
      streams.emplace_back(c);
    }
    if (!streams.empty()) {
      const auto words = vemra::dsd::dop_pack(streams, true);
      if (words.size() != (streams[0].size() + 1) / 2 * streams.size()) std::abort();
    }
  } else {
    (void)std::get<vemra::dsd::DsfError>(r).text();
  }
  return 0;
}
