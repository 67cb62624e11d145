#include "vemra-engine/src/atmos/plan_handover.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "native/engine/atmos2.h"

namespace vemra::atmos {
namespace {

// `count` matrices of `rows` × 12 gains, each widened to `width` rows (extra rows silent).
std::vector<float> pad_rows(const std::vector<float>& m, size_t count, uint32_t rows, uint32_t width) {
  if (width == rows) return m;
  std::vector<float> out(count * width * 12, 0.0f);
  const size_t in_size = size_t(rows) * 12, out_size = size_t(width) * 12;
  for (size_t k = 0; k < count && (k + 1) * in_size <= m.size(); ++k)
    std::copy_n(m.begin() + k * in_size, in_size, out.begin() + k * out_size);
  return out;
}

// The engine decodes 3 to 11 channels into a twelve-wide ring (real channels first), so plans
// for such files are installed with zero rows for the padding channels; with the file's own
// count the engine would refuse them as a mismatch and play the master unrendered.
uint32_t engine_width(uint32_t channels) { return channels >= 3 && channels <= 11 ? 12 : channels; }

}  // namespace

std::optional<adm::AdmVisualData> hand_over_render_plan(Atmos2Context* engine2, const std::string& path,
                                                        uint32_t channels, std::optional<adm::ObjectRenderer> renderer) {
  if (channels == 0) return std::nullopt;
  auto result = adm::parse_render_plan(path, channels, renderer);
  auto* plan = std::get_if<adm::AdmRenderPlan>(&result);
  if (!plan) return std::nullopt;
  if (engine2) install_render_plan(engine2, *plan, channels);
  return plan->visual;
}

void install_render_plan(Atmos2Context* engine2, const adm::AdmRenderPlan& plan, uint32_t channels) {
  const EnginePlan e = engine_plan(plan, channels, true);
  atmos2_set_render_matrix(engine2, e.matrix.data(), e.width, e.matrix.size());
  const bool dynamic = !e.times.empty();
  if (dynamic) {
    int32_t rc = atmos2_set_render_schedule(engine2, e.times.data(), e.matrices.data(), uint32_t(e.times.size()),
                                            e.width, e.times.size(), e.matrices.size());
    if (rc != 0) std::fprintf(stderr, "atmos2_set_render_schedule failed with code %d\n", int(rc));
  }
  // The diffuse share goes through the engine's decorrelators, after the plan it belongs to.
  const bool scheduled = dynamic && !e.diffuse_matrices.empty();
  if (!e.diffuse_matrix.empty() || scheduled) {
    int32_t rc = atmos2_set_render_diffuse(engine2, e.diffuse_matrix.empty() ? nullptr : e.diffuse_matrix.data(),
                                           scheduled ? e.diffuse_matrices.data() : nullptr,
                                           scheduled ? uint32_t(e.times.size()) : 0, e.width, e.diffuse_matrix.size(),
                                           e.diffuse_matrices.size());
    if (rc != 0) std::fprintf(stderr, "atmos2_set_render_diffuse failed with code %d\n", int(rc));
  }
}

EnginePlan engine_plan(const adm::AdmRenderPlan& plan, uint32_t channels, bool decorrelated) {
  EnginePlan out;
  out.width = engine_width(channels);
  const size_t keys = plan.schedule_times.size();
  const bool dynamic = plan.is_dynamic && keys > 1;
  if (dynamic) out.times = plan.schedule_times;
  if (decorrelated) {
    out.matrix = pad_rows(plan.matrix, 1, channels, out.width);
    if (dynamic) out.matrices = pad_rows(plan.schedule_matrices, keys, channels, out.width);
    if (!plan.diffuse_matrix.empty()) out.diffuse_matrix = pad_rows(plan.diffuse_matrix, 1, channels, out.width);
    if (dynamic && !plan.schedule_diffuse.empty())
      out.diffuse_matrices = pad_rows(plan.schedule_diffuse, keys, channels, out.width);
  } else {
    // Without decorrelators the diffuse share sounds with the direct one, power kept.
    out.matrix = pad_rows(adm::folded_gains(plan.matrix, plan.diffuse_matrix), 1, channels, out.width);
    if (dynamic)
      out.matrices =
          pad_rows(adm::folded_gains(plan.schedule_matrices, plan.schedule_diffuse), keys, channels, out.width);
  }
  return out;
}

std::optional<EnginePlan> compare_engine_plan(const std::string& path, uint32_t channels,
                                              std::optional<adm::ObjectRenderer> renderer) {
  if (channels == 0) return std::nullopt;
  auto result = adm::parse_render_plan(path, channels, renderer);
  auto* plan = std::get_if<adm::AdmRenderPlan>(&result);
  if (!plan) return std::nullopt;
  // Track B plays without decorrelators.
  return engine_plan(*plan, channels, false);
}

namespace {

template <typename Op>
int32_t call_with_arrays(Op op, Atmos2Context* engine2, const EnginePlan& plan) {
  const bool dynamic = !plan.times.empty();
  return op(engine2, plan.matrix.data(), plan.width, dynamic ? plan.times.data() : nullptr,
            dynamic ? plan.matrices.data() : nullptr, dynamic ? uint32_t(plan.times.size()) : 0, plan.matrix.size(),
            plan.times.size(), plan.matrices.size());
}

}  // namespace

int32_t install_compare_plan(Atmos2Context* engine2, const EnginePlan& plan) {
  return call_with_arrays(atmos2_set_compare_render_plan, engine2, plan);
}

int32_t replace_render_plan(Atmos2Context* engine2, const EnginePlan& plan) {
  const bool dynamic = !plan.times.empty();
  const bool scheduled_diffuse = dynamic && !plan.diffuse_matrices.empty();
  return atmos2_replace_render_plan_with_diffuse(
      engine2, plan.matrix.data(), plan.width, dynamic ? plan.times.data() : nullptr,
      dynamic ? plan.matrices.data() : nullptr, dynamic ? uint32_t(plan.times.size()) : 0, plan.matrix.size(),
      plan.times.size(), plan.matrices.size(), plan.diffuse_matrix.empty() ? nullptr : plan.diffuse_matrix.data(),
      scheduled_diffuse ? plan.diffuse_matrices.data() : nullptr, plan.diffuse_matrix.size(),
      plan.diffuse_matrices.size());
}

int32_t replace_compare_plan(Atmos2Context* engine2, const EnginePlan& plan) {
  return call_with_arrays(atmos2_replace_compare_render_plan, engine2, plan);
}

}  // namespace vemra::atmos
