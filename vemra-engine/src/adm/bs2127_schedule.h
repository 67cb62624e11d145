// Render schedule from the ITU-R BS.2127 gain calculator: object gains per block over the 7.1.4
// (4+7+0) layout, ramped between abutting blocks, and DirectSpeakers gains for beds.
#pragma once
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "native/bs2127/object_metadata.h"
#include "vemra-engine/src/adm/adm_xml.h"
#include "vemra-engine/src/adm/object_params.h"
#include "vemra-engine/src/adm/routing.h"
#include "vemra-engine/src/adm/schedule.h"

namespace vemra::adm {

struct Bs2127Bed {
  uint32_t track_index;   // 1-based
  const AdmBlock* block;  // first block of the channel, or null
  std::string pack_id;    // audioPackFormatID from the chna table
  std::string name;       // channel format name, for the fallback routes
  ObjectParams params;    // of the audioObject that holds the track
  std::optional<float> low_pass, high_pass;  // the channel's frequency elements, Hz
};

// The calculator's view of one block (the previous block's position stands in for a missing one).
bs2127::ObjectBlock object_block_for(const AdmBlock& block, const bs2127::ObjectBlock* previous);

// The calculator's object-level data, or an error text naming the value it cannot use. The
// reference screen is checked only when a block of the object refers to it.
std::variant<bs2127::ObjectContext, std::string> object_context_for(const ObjectParams& params, bool screen_used);

// Gains of a bed channel over the twelve slots.
std::variant<Routes, std::string> bs2127_bed_routes(const Bs2127Bed& bed);

// The same Schedule the seed builds (times, matrices, positions for the 3D view), from the
// standard's calculator. Errors name the object and block whose metadata cannot be rendered.
std::variant<Schedule, std::string> build_bs2127_schedule(const std::vector<BedRouteList>& beds,
                                                          const std::vector<Trajectory>& objects,
                                                          uint32_t channel_count);

}  // namespace vemra::adm
