#include "vemra-engine/src/atmos/qc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <system_error>
#include <memory>
#include <thread>

#include "native/engine/atmos2.h"
#include "vemra-engine/src/atmos/plan_handover.h"
#include "vemra-engine/src/lufs/lufs_state.h"
#include "vemra-engine/src/probe/probe.h"

namespace vemra::atmos {
namespace {

struct ContextFree {
  void operator()(Atmos2Context* c) const { atmos2_destroy(c); }
};
using Context = std::unique_ptr<Atmos2Context, ContextFree>;

uint32_t drain(void* ctx, float* dst, uint32_t max, uint32_t* ch, uint32_t* rate) {
  return atmos2_drain_samples(static_cast<Atmos2Context*>(ctx), dst, max, ch, rate);
}

void follow_surround_order(lufs::LufsState& state, Atmos2Context* ctx) {
  uint32_t order = atmos2_lufs_surround_order(ctx);
  if (order == 0 || order == 1) state.set_surround_rear_first(order == 1);
}

std::string cannot_read(const std::string& path) { return path + ": the file could not be opened for playback"; }

// The line for a render that did not complete: a read error names the input, an output
// failure names the output file (the engine's text already does).
std::string render_failure(Atmos2Context* ctx, const std::string& path, int32_t rc) {
  std::string why;
  if (char* text = atmos2_take_playback_error(ctx)) {
    why = text;
    std::free(text);
  }
  if (rc == -10 && !why.empty()) return path + ": " + why;
  if (!why.empty()) return why;
  return path + ": offline render failed (code " + std::to_string(rc) + ")";
}

// The source channel count from the stream probe alone: the full probe also builds the ADM
// render plan, which PlanBuild builds again; on a master with many moving objects
// parsing it twice costs as much as rendering it.
uint32_t source_channels(const std::string& path) {
  auto raw = probe::probe_raw_json(path);
  const auto* doc = std::get_if<nlohmann::json>(&raw);
  if (!doc || !doc->is_object()) return 0;
  auto it = doc->find("channels");
  return it != doc->end() && it->is_number_unsigned() ? it->get<uint32_t>() : 0;
}

// Builds the render plan on a thread of its own while the engine context opens the file and
// starts decoding: on a master with many moving objects the plan takes as long as a third of
// the render, and both must be done before the first frame.
class PlanBuild {
 public:
  explicit PlanBuild(const std::string& path) : channels_(source_channels(path)) {
    if (channels_ == 0) return;
    auto parse = [path, channels = channels_] { return adm::parse_render_plan(path, channels); };
    try {
      plan_ = std::async(std::launch::async, parse);
    } catch (const std::system_error&) {
      plan_ = std::async(std::launch::deferred, parse);  // no thread to spare: here, when installed
    }
  }
  void install(Atmos2Context* ctx) {
    if (!plan_.valid()) return;
    const adm::RenderPlanResult result = plan_.get();
    if (const auto* plan = std::get_if<adm::AdmRenderPlan>(&result)) install_render_plan(ctx, *plan, channels_);
  }

 private:
  uint32_t channels_;
  std::future<adm::RenderPlanResult> plan_;
};

}  // namespace

std::optional<std::string> open_error(const std::string& path) {
  auto opened = adm::FileSource::open(path);
  if (auto* err = std::get_if<std::string>(&opened)) return path + ": " + *err;
  return std::nullopt;
}

std::optional<adm::WavExtent> truncation_of(const std::string& path) {
  auto extent = adm::wav_data_extent(path);
  if (extent && extent->truncated()) return extent;
  return std::nullopt;
}

Result<Measurement> qc_measure(const std::string& path) {
  auto loudness = qc_loudness(path);
  if (!loudness.ok()) return Result<Measurement>::failure(loudness.error());
  return Measurement{std::move(loudness.value()), truncation_of(path)};
}

Result<nlohmann::ordered_json> qc_loudness(const std::string& path) {
  using R = Result<nlohmann::ordered_json>;
  if (path.find('\0') != std::string::npos) return R::failure(kNulByte);
  if (auto err = open_error(path)) return R::failure(*err);
  PlanBuild plan(path);
  Context ctx(atmos2_create_offline(path.c_str(), nullptr, ATMOS2_OFFLINE_HOLD_FOR_LOUDNESS));
  if (!ctx) return R::failure(cannot_read(path));
  plan.install(ctx.get());

  // The render waits for this thread whenever the loudness ring is full, so nothing is lost
  // and the measurement covers every rendered frame. Whole drains of kDrainFrames (the last
  // one excepted) make the figures the same on every run.
  lufs::LufsState state;
  std::thread measure([&] {
    while (atmos2_wait_loudness_frames(ctx.get(), lufs::kDrainFrames) > 0) {
      follow_surround_order(state, ctx.get());
      state.process_from_drain(drain, ctx.get());
    }
    follow_surround_order(state, ctx.get());
  });
  int32_t rc = atmos2_run_offline(ctx.get());
  measure.join();
  if (rc != 0) return R::failure(render_failure(ctx.get(), path, rc));
  state.set_dropped(atmos2_lufs_dropped_frames(ctx.get()));
  return lufs::to_json(state.snapshot());
}

Status qc_render(const std::string& path, const std::string& out_path, const RenderOptions& o) {
  if (path.find('\0') != std::string::npos || out_path.find('\0') != std::string::npos)
    return Status::failure(kNulByte);
  if (auto err = open_error(path)) return Status::failure(*err);
  PlanBuild plan(path);
  Context ctx(atmos2_create_offline(path.c_str(), out_path.c_str(), 0));
  if (!ctx) return Status::failure(cannot_read(path));
  plan.install(ctx.get());
  if (o.mode != 0) {
    int32_t rc = atmos2_set_render_mode(ctx.get(), o.mode);
    if (rc != 0) return Status::failure("render mode " + std::to_string(o.mode) + " failed: " + std::to_string(rc));
    if ((o.mode == 1 || o.mode == 2) && (o.yaw != 0 || o.pitch != 0 || o.roll != 0)) {
      rc = atmos2_set_head_pose(ctx.get(), o.yaw, o.pitch, o.roll);
      if (rc != 0) return Status::failure("head pose failed: " + std::to_string(rc));
    }
  }
  const double db = std::clamp(std::isnan(o.trim_db) ? 0.0 : o.trim_db, -24.0, 6.0);
  atmos2_set_output_trim(ctx.get(), float(std::pow(10.0, db / 20.0)));
  atmos2_set_output_limiter(ctx.get(), o.limiter ? 1 : 0);
  int32_t rc = atmos2_run_offline(ctx.get());
  if (rc != 0) return Status::failure(render_failure(ctx.get(), path, rc));
  return ok();
}

}  // namespace vemra::atmos
