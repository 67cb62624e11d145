// Hands a file's ADM render plan to an engine 2 context.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vemra-engine/src/adm/render_plan.h"

struct Atmos2Context;

namespace vemra::atmos {

// Builds the plan of `path` for `channels` source channels; with a plan, installs its static
// matrix and, for a dynamic plan, its schedule into `engine2` (when not null). Returns the
// plan's visual data; none when the file has no plan or it cannot be built (played unrendered).
std::optional<adm::AdmVisualData> hand_over_render_plan(Atmos2Context* engine2, const std::string& path,
                                                        uint32_t channels);

// The arrays of a compare track's plan as the engine takes them: rows widened to the engine's
// decode width, and times and matrices only for a dynamic plan with more than one keyframe.
struct CompareEnginePlan {
  uint32_t width = 0;
  std::vector<float> matrix;
  std::vector<double> times;
  std::vector<float> matrices;
};
// Builds the plan of compare file `path` for `channels` source channels; none when it has no
// plan or the plan cannot be built (B then plays unrendered).
std::optional<CompareEnginePlan> compare_engine_plan(const std::string& path, uint32_t channels);
// Installs `plan` as B's plan; returns the engine's code.
int32_t install_compare_plan(Atmos2Context* engine2, const CompareEnginePlan& plan);

}  // namespace vemra::atmos
