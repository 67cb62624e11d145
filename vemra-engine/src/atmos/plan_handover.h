// Hands a file's ADM render plan to an engine 2 context.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "vemra-engine/src/adm/render_plan.h"

struct Atmos2Context;

namespace vemra::atmos {

// Builds the plan of `path` for `channels` source channels; with a plan, installs its static
// matrix and, for a dynamic plan, its schedule into `engine2` (when not null). Returns the
// plan's visual data; none when the file has no plan or it cannot be built (played unrendered).
std::optional<adm::AdmVisualData> hand_over_render_plan(Atmos2Context* engine2, const std::string& path,
                                                        uint32_t channels);

}  // namespace vemra::atmos
