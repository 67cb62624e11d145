// Loading a compare track in two steps, so the slow part (reading both heads and aligning
// them) runs without the caller's locks: read what aligning needs, align, then load.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "native/compare/compare_track.h"

struct Atmos2Context;

namespace vemra::engine {

// A's current path and rate for aligning a B against it; none when there is no A to align
// against or the alignment is locked (the load then uses the locked values).
struct CompareAlignmentInput {
  std::string a_path;
  double rate = 0;
};
std::optional<CompareAlignmentInput> compare_alignment_input(Atmos2Context* c);

// atmos2_load_compare_track with an alignment computed beforehand (compare::align_heads). When
// A has changed since, the load aligns by itself. Same codes.
int32_t load_compare_track_aligned(Atmos2Context* c, const char* path, const compare::HeadAlignment& aligned,
                                   int64_t* out_offset);

}  // namespace vemra::engine
