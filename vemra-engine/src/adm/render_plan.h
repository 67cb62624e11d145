// The render plan of an ADM master: static matrix, schedule and what the 3D view shows.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vemra-engine/src/adm/object_renderer.h"

namespace vemra::adm {

inline constexpr uint32_t kMaxAdmChannels = 1024;

struct AdmVisualObject {
  uint32_t track_index;
  std::string name;
};

struct AdmVisualData {
  std::vector<AdmVisualObject> objects;
  std::vector<std::string> bed_channels;
  std::vector<double> keyframe_times;
  std::vector<float> positions;  // (k x objectCount + j) x 3
  bool is_dynamic = false;
};

struct PlanBed {
  std::string name;
  uint32_t track_index;
};

struct PlanObject {
  std::string name;
  uint32_t track_index;
  float x, y, z, gain;
};

struct AdmRenderPlan {
  std::vector<PlanBed> beds;
  std::vector<PlanObject> objects;
  std::vector<float> matrix;  // channel_count x 12
  std::vector<double> schedule_times;
  std::vector<float> schedule_matrices;
  // Gains into the diffuse buses (decorrelated before they are heard), shaped as `matrix` and
  // `schedule_matrices`; empty when no object is diffuse.
  std::vector<float> diffuse_matrix;
  std::vector<float> schedule_diffuse;
  AdmVisualData visual;
  uint32_t channel_count = 0;
  bool is_dynamic = false;
  ObjectRenderer renderer = ObjectRenderer::Seed;  // the calculator that made the gains
};

// The direct and diffuse gains in one matrix, power kept: for a player of the plan that has no
// decorrelators (the diffuse share then sounds where the direct share does).
std::vector<float> folded_gains(const std::vector<float>& direct, const std::vector<float>& diffuse);

struct NoPlan {};
using RenderPlanResult = std::variant<NoPlan, AdmRenderPlan, std::string>;

// Builds the plan of a broadcast WAV for `channel_count` source channels.
// Without a renderer, the current process-wide choice applies.
RenderPlanResult parse_render_plan(const std::string& path, uint32_t channel_count,
                                   std::optional<ObjectRenderer> renderer = std::nullopt);
// The same from chunk bodies already in hand.
RenderPlanResult render_plan_from_chunks(const std::vector<uint8_t>& chna, const std::vector<uint8_t>& axml,
                                         uint32_t channel_count, std::optional<ObjectRenderer> renderer = std::nullopt);

// Snake-case keys, in the order the page reads them.
nlohmann::ordered_json to_json(const AdmVisualData& visual);

// The description of a UTF-8 error ("invalid utf-8 sequence of 1 bytes from index 5"), or empty when valid.
std::string utf8_error(const uint8_t* data, size_t size);

}  // namespace vemra::adm
