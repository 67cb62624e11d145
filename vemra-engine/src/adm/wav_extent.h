// How much audio a RIFF/RF64/BW64 WAVE file declares against how much it holds: a master cut
// short in transfer keeps its header's data size but loses the end of its samples.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "vemra-engine/src/adm/chunk_reader.h"

namespace vemra::adm {

struct WavExtent {
  uint64_t frames_declared = 0;
  uint64_t frames_found = 0;
  bool truncated() const { return frames_found < frames_declared; }
};

// None for anything that is not a WAVE file with a fmt chunk and a data chunk of known size
// (a streamed RIFF with 0xFFFFFFFF, an RF64 without ds64), and for files that cannot be read.
std::optional<WavExtent> wav_data_extent(ByteSource& source);
std::optional<WavExtent> wav_data_extent(const std::string& path);

}  // namespace vemra::adm
