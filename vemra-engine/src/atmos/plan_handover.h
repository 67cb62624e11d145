// Hands a file's ADM render plan to an engine 2 context.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vemra-engine/src/adm/render_plan.h"

struct Atmos2Context;

namespace vemra::atmos {

// Builds the plan of `path` for `channels` source channels with `renderer` (the process-wide
// choice when none); with a plan, installs its static matrix and, for a dynamic plan, its
// schedule into `engine2` (when not null). Returns the plan's visual data; none when the file
// has no plan or it cannot be built (played unrendered).
std::optional<adm::AdmVisualData> hand_over_render_plan(Atmos2Context* engine2, const std::string& path,
                                                        uint32_t channels,
                                                        std::optional<adm::ObjectRenderer> renderer = std::nullopt);
// The install half of hand_over_render_plan, for a plan built beforehand for `channels`.
void install_render_plan(Atmos2Context* engine2, const adm::AdmRenderPlan& plan, uint32_t channels);

// The arrays of a plan as the engine takes them: rows widened to the engine's decode width,
// and times and matrices only for a dynamic plan with more than one keyframe.
// `decorrelated`: the diffuse share apart, for the programme's own plan; otherwise folded into the
// direct gains (track B has no decorrelators).
struct EnginePlan {
  uint32_t width = 0;
  std::vector<float> matrix;
  std::vector<double> times;
  std::vector<float> matrices;
  std::vector<float> diffuse_matrix, diffuse_matrices;  // empty: no diffuse share
};
EnginePlan engine_plan(const adm::AdmRenderPlan& plan, uint32_t channels, bool decorrelated);

// Builds the plan of compare file `path` for `channels` source channels; none when it has no
// plan or the plan cannot be built (B then plays unrendered).
std::optional<EnginePlan> compare_engine_plan(const std::string& path, uint32_t channels,
                                              std::optional<adm::ObjectRenderer> renderer = std::nullopt);
// Installs `plan` as B's plan; returns the engine's code.
int32_t install_compare_plan(Atmos2Context* engine2, const EnginePlan& plan);

// Swap the plan of a file that is already rendered (A, or B) for `plan` without stopping it;
// the engine's code.
int32_t replace_render_plan(Atmos2Context* engine2, const EnginePlan& plan);
int32_t replace_compare_plan(Atmos2Context* engine2, const EnginePlan& plan);

}  // namespace vemra::atmos
