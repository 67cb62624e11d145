#include "vemra-engine/src/atmos/atmos_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "native/engine/atmos2.h"
#include "native/engine/compare_prealign.h"
#include "native/legacy/atmos_legacy.h"
#include "native/output/devices_api.h"
#include "vemra-engine/src/atmos/end_detector.h"
#include "vemra-engine/src/atmos/plan_handover.h"
#include "vemra-engine/src/dop_player/dop_player.h"
#include "vemra-engine/src/probe/probe.h"

namespace vemra::atmos {
namespace {

using namespace std::chrono_literals;

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

std::string dop_error_text(const char* op, const dop::DopPlayerError& e) {
  if (e.kind == dop::DopPlayerError::Kind::NoDopFormat || e.no_dop_format)
    return std::string("DoP ") + op + " failed (DSD_DEVICE_UNSUPPORTED): device \"" + e.device + "\" cannot DoP at " +
           std::to_string(e.carrier_rate) + " Hz: " + e.text();
  return std::string("DoP ") + op + " failed: " + e.text();
}

// Copies and releases an engine text.
std::optional<std::string> take_text(char* text) {
  if (!text) return std::nullopt;
  std::string s = utf8_lossy(text);
  free_audio_devices_json(text);
  return s;
}

uint32_t drain_engine2(void* ctx, float* dst, uint32_t max, uint32_t* ch, uint32_t* rate) {
  return atmos2_drain_samples(static_cast<Atmos2Context*>(ctx), dst, max, ch, rate);
}
uint32_t drain_legacy(void* ctx, float* dst, uint32_t max, uint32_t* ch, uint32_t* rate) {
  return atmos_drain_samples(static_cast<AtmosLegacyPlayer*>(ctx), dst, max, ch, rate);
}

}  // namespace

// One loaded back-end. The engine context is released when the last holder lets go.
struct HandleBox {
  HandleKind kind = HandleKind::Engine2;
  uint64_t id = 0;
  Atmos2Context* engine2 = nullptr;
  AtmosLegacyPlayer* legacy = nullptr;
  std::unique_ptr<dop::DopPlayer> dop;
  // The ADM files engine 2 renders by plan (A, and B while loaded), to re-plan them when the
  // object renderer changes. Guarded by the handle lock.
  struct Planned {
    std::string path;
    uint32_t channels = 0;
    adm::ObjectRenderer renderer = adm::ObjectRenderer::Seed;
  };
  std::optional<Planned> planned_a, planned_b;

  ~HandleBox() {
    if (engine2) atmos2_destroy(engine2);
    if (legacy) atmos_destroy(legacy);
  }
  PositionPayload position() const {
    switch (kind) {
      case HandleKind::Legacy: return {atmos_get_position(legacy), atmos_get_duration(legacy)};
      case HandleKind::Engine2: return {atmos2_position(engine2), atmos2_duration(engine2)};
      case HandleKind::Dop: {
        double rate = dop->carrier_rate();
        if (rate <= 0) return {0, 0};
        uint64_t base = dop->base_frame(), played = dop->frames_played();
        uint64_t f = base > UINT64_MAX - played ? UINT64_MAX : base + played;
        f = std::min(f, dop->total_frames());
        return {double(f) / rate, double(dop->total_frames()) / rate};
      }
    }
    return {0, 0};
  }
  // Why playback stopped short, once; the back-end has then stopped playing.
  std::string take_playback_error() const {
    if (kind == HandleKind::Dop) return dop->take_playback_error();  // the card was taken over
    char* text = nullptr;
    if (kind == HandleKind::Legacy) text = atmos_take_playback_error(legacy);
    if (kind == HandleKind::Engine2) text = atmos2_take_playback_error(engine2);
    if (!text) return {};
    std::string why = text;
    std::free(text);
    return why;
  }
  bool playing() const {
    switch (kind) {
      case HandleKind::Legacy: return atmos_is_playing(legacy);
      case HandleKind::Engine2: return atmos2_is_playing(engine2);
      // Like the other engines, still playing at the end, so the observer sees the end reached
      // while playing and raises "ended" (which gives the device back).
      case HandleKind::Dop: return dop->is_set_up() && dop->is_started();
    }
    return false;
  }
};

struct AtmosPlayer::Shared {
  std::mutex handle_m;
  std::shared_ptr<HandleBox> handle;
  std::mutex engine_m;
  EngineKind engine = EngineKind::AvPlayer;
  std::mutex sink_m;
  std::shared_ptr<EventSink> sink;
  std::atomic<bool> observer_running{false};
  std::atomic<bool> lufs_running{false};
  lufs::LufsState lufs;
  std::mutex visual_m;
  std::optional<adm::AdmVisualData> adm_visual;

  // Wakes sleeping workers when stop() ends their run.
  std::mutex wake_m;
  std::condition_variable wake_cv;
  std::atomic<uint64_t> generation{0};
  std::atomic<uint64_t> next_handle_id{1};

  // Sleeps `d` unless the run of `gen` ends first. False when it ended.
  bool sleep(std::chrono::milliseconds d, uint64_t gen) {
    std::unique_lock lk(wake_m);
    return !wake_cv.wait_for(lk, d, [&] { return generation.load() != gen; });
  }

  // Runs `f` on the loaded handle under the handle lock; `none` when nothing is loaded.
  template <typename F, typename R>
  R with_handle(F f, R none) {
    std::lock_guard lk(handle_m);
    if (!handle) return none;
    return f(*handle);
  }

  // Runs `f` on the engine 2 context under the handle lock; else `fail` with M1 or M2.
  template <typename F, typename Fail>
  auto with_engine2(F f, Fail fail) -> decltype(f(static_cast<Atmos2Context*>(nullptr))) {
    std::lock_guard lk(handle_m);
    if (!handle) return fail(kNoFileLoaded);
    if (handle->kind != HandleKind::Engine2) return fail(kNeedsEngine2);
    return f(handle->engine2);
  }
};

Result<EngineKind> parse_engine_kind(const std::string& t) {
  if (t == "avplayer" || t == "AVPlayer" || t == "AvPlayer") return EngineKind::AvPlayer;
  if (t == "engine2" || t == "Engine2" || t == "engine-v2" || t == "Engine v2") return EngineKind::Engine2;
  return Result<EngineKind>::failure("Unknown player engine: " + t);
}

LoadProbe probe_for_load(const std::string& path) {
  LoadProbe p;
  // The stream only: the load builds the render plan itself, once.
  auto info = probe::probe_stream_info(path);
  if (auto* i = std::get_if<probe::ProbeInfo>(&info)) {
    p.format_id = i->format_id;
    p.channels = i->channels;
  }
  return p;
}

AtmosPlayer::AtmosPlayer() : s_(std::make_shared<Shared>()) {}

AtmosPlayer::~AtmosPlayer() { stop(); }

void AtmosPlayer::init(std::shared_ptr<EventSink> sink) {
  std::lock_guard lk(s_->sink_m);
  s_->sink = std::move(sink);
}

void AtmosPlayer::join_workers() {
  std::lock_guard lk(threads_m_);
  if (observer_.joinable()) observer_.join();
  if (loudness_.joinable()) loudness_.join();
}

void AtmosPlayer::stop() {
  s_->observer_running.store(false);
  s_->lufs_running.store(false);
  {
    std::lock_guard lk(s_->wake_m);
    s_->generation.fetch_add(1);
  }
  s_->wake_cv.notify_all();
  s_->lufs.reset();
  std::shared_ptr<HandleBox> old;
  {
    std::lock_guard lk(s_->handle_m);
    old = std::move(s_->handle);
  }
  // The workers end within one tick; a drain in flight keeps its own reference, so waiting
  // for them means the context is released here and never under a running drain.
  join_workers();
  s_->lufs.reset();  // a drain that was in flight during the first reset
  old.reset();
  engine_device_listeners_remove();
}

void AtmosPlayer::start_workers() {
  std::lock_guard lk(threads_m_);
  const uint64_t gen = s_->generation.load();
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard sl(s_->sink_m);
    sink = s_->sink;
  }
  bool expected = false;
  if (s_->observer_running.compare_exchange_strong(expected, true)) {
    if (observer_.joinable()) observer_.join();  // a run that ended by itself
    observer_ = std::thread([s = s_, sink, gen] {
      EndDetector detector;
      uint64_t dop_release_pending = 0;  // handle whose DSD device waits to be given back
      while (s->observer_running.load() && s->generation.load() == gen) {
        ObserverTick t;
        bool loaded = false;
        std::string failure;
        {
          std::lock_guard lk(s->handle_m);
          if (s->handle) {
            const HandleBox& h = *s->handle;
            loaded = true;
            failure = h.take_playback_error();  // before `playing`, which it may end
            PositionPayload p = h.position();
            t.position = p.position;
            t.duration = p.duration;
            t.playing = h.playing();
            t.handle_id = h.id;
            if (h.kind == HandleKind::Engine2) {
              t.switched = atmos2_consume_track_switched(h.engine2);
              t.has_next = atmos2_has_next_track(h.engine2);
            }
          }
        }
        if (!loaded) {
          s->observer_running.store(false);
          return;
        }
        ObserverEvents e = detector.tick(t);
        if (sink) {
          if (e.position) sink->position(t.position, t.duration);
          if (e.playing) sink->playing();
          if (e.paused) sink->paused();
          if (e.track_switched) sink->track_switched();
        }
        if (e.track_switched) s->lufs.mark_dirty();
        if (e.ended && sink) sink->ended();
        // A DSD file that ran to its end gives its device (and card) back, once the device itself
        // has played the last frames (the position can reach the end a moment before).
        if (e.ended) dop_release_pending = t.handle_id;
        if (dop_release_pending) {
          std::lock_guard lk(s->handle_m);
          const bool same = s->handle && s->handle->id == dop_release_pending && s->handle->kind == HandleKind::Dop;
          if (!same || s->handle->dop->release_after_end()) dop_release_pending = 0;
        }
        if (!failure.empty() && sink) sink->failed(failure);
        if (!s->sleep(250ms, gen)) break;
      }
    });
  }
  expected = false;
  if (s_->lufs_running.compare_exchange_strong(expected, true)) {
    if (loudness_.joinable()) loudness_.join();
    loudness_ = std::thread([s = s_, gen] {
      while (s->lufs_running.load() && s->generation.load() == gen) {
        std::shared_ptr<HandleBox> h;
        {
          std::lock_guard lk(s->handle_m);
          h = s->handle;
        }
        if (h) {
          lufs::DrainFn drain = nullptr;
          void* ctx = nullptr;
          uint64_t dropped = 0;
          switch (h->kind) {
            case HandleKind::Engine2: {
              uint32_t order = atmos2_lufs_surround_order(h->engine2);
              if (order == 1) s->lufs.set_surround_rear_first(true);
              if (order == 0) s->lufs.set_surround_rear_first(false);
              drain = drain_engine2;
              ctx = h->engine2;
              break;
            }
            case HandleKind::Legacy:
              s->lufs.set_surround_rear_first(false);
              drain = drain_legacy;
              ctx = h->legacy;
              break;
            case HandleKind::Dop:
              s->lufs.set_surround_rear_first(false);
              break;
          }
          for (int i = 0; i < 4 && s->lufs.process_from_drain(drain, ctx); ++i) {
          }
          if (h->kind == HandleKind::Engine2) dropped = atmos2_lufs_dropped_frames(h->engine2);
          if (h->kind == HandleKind::Legacy) dropped = atmos_lufs_dropped_frames(h->legacy);
          s->lufs.set_dropped(dropped);
          h.reset();
        }
        if (!s->sleep(100ms, gen)) break;
      }
    });
  }
}

Result<PositionPayload> AtmosPlayer::load(const std::string& path) {
  {
    std::lock_guard lk(s_->sink_m);
    if (!s_->sink) return Result<PositionPayload>::failure("No app handle");
  }
  stop();

  auto box = std::make_shared<HandleBox>();
  box->id = s_->next_handle_id.fetch_add(1);
  if (ends_with(lower_ascii(path), ".dsf")) {
    auto loaded = dop::DopPlayer::load(path);
    if (auto* err = std::get_if<dop::DopPlayerError>(&loaded))
      return Result<PositionPayload>::failure(dop_error_text("load", *err));
    box->kind = HandleKind::Dop;
    box->dop = std::move(std::get<std::unique_ptr<dop::DopPlayer>>(loaded));
    std::lock_guard lk(s_->visual_m);
    s_->adm_visual.reset();
  } else {
    EngineKind kind;
    {
      std::lock_guard lk(s_->engine_m);
      kind = s_->engine;
    }
    LoadProbe probe = probe_for_load(path);
    if (lower_ascii(probe.format_id) == "ec-3") kind = EngineKind::AvPlayer;
    if (has_nul(path)) return Result<PositionPayload>::failure(kNulByte);
    if (kind == EngineKind::AvPlayer) {
      box->kind = HandleKind::Legacy;
      box->legacy = atmos_create(path.c_str());
      if (!box->legacy) return Result<PositionPayload>::failure("FFmpeg could not create a player for this file");
    } else {
      box->kind = HandleKind::Engine2;
      box->engine2 = atmos2_create(path.c_str());
      if (!box->engine2) return Result<PositionPayload>::failure("Engine v2 could not create a player for this file");
    }
    {
      std::lock_guard lk(s_->visual_m);
      s_->adm_visual.reset();
    }
    const adm::ObjectRenderer renderer = adm::current_object_renderer();
    auto visual = hand_over_render_plan(box->engine2, path, probe.channels, renderer);
    if (visual && box->engine2) box->planned_a = HandleBox::Planned{path, probe.channels, renderer};
    if (visual) {
      std::lock_guard lk(s_->visual_m);
      s_->adm_visual = std::move(visual);
    }
  }
  {
    std::lock_guard lk(s_->handle_m);
    s_->handle = std::move(box);
  }
  s_->lufs.reset();
  start_workers();
  if (auto pos = position()) return *pos;
  return Result<PositionPayload>::failure("Player loaded without a readable position");
}

Status AtmosPlayer::play() {
  return s_->with_handle(
      [](HandleBox& h) -> Status {
        switch (h.kind) {
          case HandleKind::Legacy: atmos_play(h.legacy); break;
          case HandleKind::Engine2: atmos2_play(h.engine2); break;
          case HandleKind::Dop:
            if (auto err = h.dop->play()) return Status::failure(dop_error_text("play", *err));
            break;
        }
        if (std::string why = h.take_playback_error(); !why.empty()) return Status::failure(why);
        return ok();
      },
      Status::failure(kNoFileLoaded));
}

Status AtmosPlayer::pause() {
  return s_->with_handle(
      [](HandleBox& h) -> Status {
        switch (h.kind) {
          case HandleKind::Legacy: atmos_pause(h.legacy); break;
          case HandleKind::Engine2: atmos2_pause(h.engine2); break;
          case HandleKind::Dop: h.dop->pause(); break;
        }
        return ok();
      },
      Status::failure(kNoFileLoaded));
}

Status AtmosPlayer::seek(double seconds) {
  s_->lufs.mark_dirty();
  if (!(seconds >= 0)) seconds = 0;  // negative and NaN
  return s_->with_handle(
      [seconds](HandleBox& h) -> Status {
        switch (h.kind) {
          case HandleKind::Legacy: atmos_seek(h.legacy, seconds); break;
          case HandleKind::Engine2: atmos2_seek(h.engine2, seconds); break;
          case HandleKind::Dop: h.dop->seek(seconds); break;
        }
        return ok();
      },
      Status::failure(kNoFileLoaded));
}

std::optional<PositionPayload> AtmosPlayer::position() {
  return s_->with_handle([](HandleBox& h) { return std::optional<PositionPayload>(h.position()); },
                         std::optional<PositionPayload>());
}

bool AtmosPlayer::is_playing() {
  return s_->with_handle([](HandleBox& h) { return h.playing(); }, false);
}

void AtmosPlayer::set_engine(EngineKind kind) {
  stop();
  std::lock_guard lk(s_->engine_m);
  s_->engine = kind;
}

EngineKind AtmosPlayer::engine() {
  std::lock_guard lk(s_->engine_m);
  return s_->engine;
}

std::optional<HandleKind> AtmosPlayer::loaded_kind() {
  return s_->with_handle([](HandleBox& h) { return std::optional<HandleKind>(h.kind); },
                         std::optional<HandleKind>());
}

void AtmosPlayer::reset_lufs() {
  s_->lufs.reset();
  s_->with_handle(
      [](HandleBox& h) {
        if (h.kind == HandleKind::Legacy) atmos_reset_lufs_ring(h.legacy);
        if (h.kind == HandleKind::Engine2) atmos2_reset_lufs_ring(h.engine2);
        return 0;
      },
      0);
}

lufs::LufsSnapshot AtmosPlayer::lufs_snapshot() { return s_->lufs.snapshot(); }

std::optional<adm::AdmVisualData> AtmosPlayer::adm_visual() {
  std::lock_guard lk(s_->visual_m);
  return s_->adm_visual;
}

ReplanOutcome AtmosPlayer::set_object_renderer(adm::ObjectRenderer renderer) {
  adm::set_object_renderer(renderer);
  return replan(renderer);
}

ReplanOutcome AtmosPlayer::replan(adm::ObjectRenderer renderer) {
  ReplanOutcome outcome;
  // What is rendered by a plan of another calculator; the plans are then built without the
  // handle lock (reading the file's chunks takes a while) and swapped in under it.
  uint64_t id = 0;
  std::optional<HandleBox::Planned> a, b;
  {
    std::lock_guard lk(s_->handle_m);
    if (!s_->handle || s_->handle->kind != HandleKind::Engine2) return outcome;
    id = s_->handle->id;
    if (s_->handle->planned_a && s_->handle->planned_a->renderer != renderer) a = s_->handle->planned_a;
    if (s_->handle->planned_b && s_->handle->planned_b->renderer != renderer) b = s_->handle->planned_b;
  }
  // Runs `swap` on the same loaded file under the handle lock, unless a newer choice came in
  // meanwhile (its own re-planning then wins).
  auto on_same_file = [&](auto swap) {
    std::lock_guard lk(s_->handle_m);
    if (s_->handle && s_->handle->id == id && adm::current_object_renderer() == renderer) swap(*s_->handle);
  };
  if (a) {
    auto built = adm::parse_render_plan(a->path, a->channels, renderer);
    if (auto* plan = std::get_if<adm::AdmRenderPlan>(&built)) {
      const EnginePlan arrays = engine_plan(*plan, a->channels, true);
      on_same_file([&](HandleBox& h) {
        const int32_t rc = replace_render_plan(h.engine2, arrays);
        if (rc != 0) {
          std::fprintf(stderr, "[engine] re-planning with %s failed with code %d; the previous plan stays\n",
                       std::string(adm::renderer_name(renderer)).c_str(), int(rc));
          return;
        }
        h.planned_a->renderer = renderer;
        outcome.programme = true;
      });
      if (outcome.programme) {
        std::lock_guard lk(s_->visual_m);
        s_->adm_visual = std::move(plan->visual);
      }
    } else if (auto* err = std::get_if<std::string>(&built)) {
      std::fprintf(stderr, "[engine] re-planning with %s failed: %s; the previous plan stays\n",
                   std::string(adm::renderer_name(renderer)).c_str(), err->c_str());
    }
  }
  if (b) {
    auto built = compare_engine_plan(b->path, b->channels, renderer);
    if (built) {
      on_same_file([&](HandleBox& h) {
        if (!h.planned_b || h.planned_b->path != b->path) return;  // B changed meanwhile
        const int32_t rc = replace_compare_plan(h.engine2, *built);
        if (rc == 0) {
          h.planned_b->renderer = renderer;
          outcome.compare = true;
        } else {
          if (rc == -2) h.planned_b.reset();  // B is gone
          std::fprintf(stderr, "[engine] re-planning compare track B failed with code %d\n", int(rc));
        }
      });
    }
  }
  return outcome;
}

// ---- Output and rendering -----------------------------------------------------------------

float volume_value(double percent) { return float(std::clamp(std::isnan(percent) ? 0.0 : percent / 100.0, 0.0, 1.0)); }

float trim_gain(float db) {
  float d = std::clamp(std::isnan(db) ? 0.0f : db, -24.0f, 6.0f);
  return std::pow(10.0f, d / 20.0f);
}

Status AtmosPlayer::set_volume(double percent) {
  const float v = volume_value(percent);
  return s_->with_handle(
      [v](HandleBox& h) -> Status {
        if (h.kind == HandleKind::Legacy) atmos_set_volume(h.legacy, v);
        if (h.kind == HandleKind::Engine2) atmos2_set_volume(h.engine2, v);
        return ok();
      },
      Status::failure(kNoFileLoaded));
}

Status AtmosPlayer::set_output_trim_db(float db) {
  const float g = trim_gain(db);
  return s_->with_handle(
      [g](HandleBox& h) -> Status {
        if (h.kind == HandleKind::Legacy) atmos_set_volume(h.legacy, std::min(g, 1.0f));
        if (h.kind == HandleKind::Engine2) atmos2_set_output_trim(h.engine2, g);
        return ok();
      },
      Status::failure(kNoFileLoaded));
}

Status AtmosPlayer::set_output_limiter(bool on) {
  return s_->with_handle(
      [on](HandleBox& h) -> Status {
        if (h.kind == HandleKind::Engine2) atmos2_set_output_limiter(h.engine2, on ? 1 : 0);
        return ok();
      },
      Status::failure(kNoFileLoaded));
}

Status AtmosPlayer::set_channel_mutes(uint32_t mask) {
  return s_->with_handle(
      [mask](HandleBox& h) -> Status {
        if (h.kind == HandleKind::Legacy) atmos_set_channel_mutes(h.legacy, mask);
        if (h.kind == HandleKind::Engine2) atmos2_set_channel_mutes(h.engine2, mask);
        return ok();
      },
      Status::failure(kNoFileLoaded));
}

Status AtmosPlayer::set_output_device(const std::optional<std::string>& uid) {
  const bool usable = uid && !uid->empty() && !has_nul(*uid);
  // Make sure the target accepts mixable PCM first (a DSD session may have left it in DoP).
  if (loaded_kind() != HandleKind::Dop) {
    const std::string device = uid && !uid->empty() ? *uid : "<default>";
    auto healed = uid && !uid->empty() ? dop::ensure_mixable_on_device(*uid) : dop::ensure_mixable_physical_format_default();
    if (auto* err = std::get_if<dop::DopPlayerError>(&healed))
      std::fprintf(stderr, "[engine] physical-format heal failed on \"%s\": %s (continuing)\n", device.c_str(),
                   err->text().c_str());
    else if (std::get<bool>(healed))
      std::fprintf(stderr, "[engine] healed non-mixable physical format on \"%s\" before PCM routing\n", device.c_str());
  }
  Status st = s_->with_handle(
      [&](HandleBox& h) -> Status {
        const char* c_uid = usable ? uid->c_str() : nullptr;
        switch (h.kind) {
          case HandleKind::Dop:
            if (usable) {
              if (auto err = h.dop->set_output_device(*uid)) return Status::failure(dop_error_text("set_output_device", *err));
            }
            break;
          case HandleKind::Engine2: atmos2_set_output_device(h.engine2, c_uid); break;
          case HandleKind::Legacy: atmos_set_output_device(h.legacy, c_uid); break;
        }
        return ok();
      },
      Status::failure(kNoFileLoaded));
  if (st.ok()) engine_device_listeners_install(usable ? uid->c_str() : nullptr);
  return st;
}

uint32_t AtmosPlayer::render_mode() {
  return s_->with_handle(
      [](HandleBox& h) { return h.kind == HandleKind::Engine2 ? atmos2_get_render_mode(h.engine2) : 0u; }, 0u);
}

Status AtmosPlayer::set_render_mode(uint32_t mode) {
  return s_->with_handle(
      [mode](HandleBox& h) -> Status {
        if (h.kind != HandleKind::Engine2) return Status::failure("Render mode requires Engine v2");
        int32_t rc = atmos2_set_render_mode(h.engine2, mode);
        switch (rc) {
          case 0: return ok();
          case -6: return Status::failure("Head tracking unavailable on current output device");
          case -7: return Status::failure("Spatial mixer initialisation failed");
          case -8: return Status::failure("Output device re-init failed during mode switch; previous mode restored");
          default: return Status::failure("atmos2_set_render_mode failed: " + std::to_string(rc));
        }
      },
      Status::failure(kNoFileLoaded));
}

Status AtmosPlayer::set_head_pose(float yaw, float pitch, float roll) {
  return s_->with_handle(
      [=](HandleBox& h) -> Status {
        if (h.kind != HandleKind::Engine2) return Status::failure("Head pose control requires Engine v2");
        int32_t rc = atmos2_set_head_pose(h.engine2, yaw, pitch, roll);
        switch (rc) {
          case 0: return ok();
          case -2: return Status::failure("No spatial mixer is running (head pose applies to Spatial/Binaural)");
          case -3: return Status::failure("Head pose rejected by the spatial mixer (yaw)");
          case -4: return Status::failure("Head pose rejected by the spatial mixer (pitch)");
          case -5: return Status::failure("Head pose rejected by the spatial mixer (roll)");
          default: return Status::failure("atmos2_set_head_pose failed: " + std::to_string(rc));
        }
      },
      Status::failure(kNoFileLoaded));
}

uint32_t AtmosPlayer::clip_flags() {
  return s_->with_handle(
      [](HandleBox& h) { return h.kind == HandleKind::Engine2 ? atmos2_get_clip_flags(h.engine2) : 0u; }, 0u);
}

std::optional<std::string> AtmosPlayer::meter_json() {
  char* text = s_->with_handle(
      [](HandleBox& h) -> char* {
        if (h.kind == HandleKind::Legacy) return atmos_get_meter_json(h.legacy);
        if (h.kind == HandleKind::Engine2) return atmos2_get_meter_json(h.engine2);
        return nullptr;
      },
      static_cast<char*>(nullptr));
  return take_text(text);
}

std::optional<std::string> AtmosPlayer::analysis_json() {
  char* text = s_->with_handle(
      [](HandleBox& h) -> char* {
        if (h.kind == HandleKind::Legacy) return atmos_get_analysis_json(h.legacy);
        if (h.kind == HandleKind::Engine2) return atmos2_get_analysis_json(h.engine2);
        return nullptr;
      },
      static_cast<char*>(nullptr));
  return take_text(text);
}

Status AtmosPlayer::set_channel_test(std::optional<int64_t> slot_in) {
  const int64_t slot = slot_in ? *slot_in : -1;
  if (slot >= 32) return Status::failure("slot " + std::to_string(slot) + " out of 0..31");
  const std::string failed = "atmos2_set_channel_test(" + std::to_string(slot) + ") failed: rc=";
  return s_->with_handle(
      [&](HandleBox& h) -> Status {
        if (h.kind != HandleKind::Engine2) return Status::failure(failed + "-1");
        int32_t rc = atmos2_set_channel_test(h.engine2, int32_t(std::max<int64_t>(slot, INT32_MIN)));
        if (rc == 0) return ok();
        if (rc == -2) {
          int32_t w = atmos2_channel_test_width(h.engine2);
          return Status::failure("slot " + std::to_string(slot) + " exceeds render width " +
                                 std::to_string(w < 0 ? 0 : w));
        }
        return Status::failure(failed + std::to_string(rc));
      },
      Status::failure(failed + "-1"));
}

std::optional<int32_t> AtmosPlayer::channel_test_slot() {
  return s_->with_handle(
      [](HandleBox& h) -> std::optional<int32_t> {
        if (h.kind != HandleKind::Engine2) return std::nullopt;
        int32_t v = atmos2_get_channel_test(h.engine2);
        return v < 0 ? std::nullopt : std::optional<int32_t>(v);
      },
      std::optional<int32_t>());
}

std::optional<int32_t> AtmosPlayer::channel_test_width() {
  return s_->with_handle(
      [](HandleBox& h) -> std::optional<int32_t> {
        if (h.kind != HandleKind::Engine2) return std::nullopt;
        int32_t v = atmos2_channel_test_width(h.engine2);
        return v < 0 ? std::nullopt : std::optional<int32_t>(v);
      },
      std::optional<int32_t>());
}

// ---- Compare track -------------------------------------------------------------------------

namespace {

std::string load_compare_error(int32_t rc) {
  switch (rc) {
    case -1: return "no A track loaded";
    case -2: return "B format mismatch (sample rate or channels differ from A)";
    case -3: return "a gapless next-track seam is staged; clear it first";
    case -4: return "B probe or alignment failed";
    case -5: return "a compare track is already loaded; clear it first";
    default: return "atmos2_load_compare_track rc=" + std::to_string(rc);
  }
}

}  // namespace

Result<int64_t> AtmosPlayer::load_compare_track(const std::string& path) {
  using R = Result<int64_t>;
  if (has_nul(path)) return R::failure(kNulByte);
  // The heads are read and aligned without the handle lock, so meters, position and the other
  // commands go on meanwhile; the load itself then takes the lock briefly.
  auto input = s_->with_engine2(
      [](Atmos2Context* ctx) { return engine::compare_alignment_input(ctx); },
      [](const char*) { return std::optional<engine::CompareAlignmentInput>(); });
  std::optional<compare::HeadAlignment> aligned;
  if (input) aligned = compare::align_heads(input->a_path, path, input->rate);
  R loaded = s_->with_engine2(
      [&](Atmos2Context* ctx) -> R {
        int64_t offset = 0;
        int32_t rc = aligned ? engine::load_compare_track_aligned(ctx, path.c_str(), *aligned, &offset)
                             : atmos2_load_compare_track(ctx, path.c_str(), &offset);
        if (rc != 0) return R::failure(load_compare_error(rc));
        s_->handle->planned_b.reset();  // a new B, planned below when it is ADM
        return offset;
      },
      [](const char* text) { return R::failure(text); });
  if (!loaded.ok()) return loaded;

  // An ADM B gets its own plan; without one it plays unrendered.
  const uint32_t channels = probe_for_load(path).channels;
  const adm::ObjectRenderer renderer = adm::current_object_renderer();
  auto plan = compare_engine_plan(path, channels, renderer);
  if (plan) {
    s_->with_engine2(
        [&](Atmos2Context* ctx) {
          int32_t rc = install_compare_plan(ctx, *plan);
          if (rc != 0)
            std::fprintf(stderr,
                         "atmos2_set_compare_render_plan failed with code %d; B is ADM but will play unrendered "
                         "(pass-through)\n",
                         int(rc));
          else
            s_->handle->planned_b = HandleBox::Planned{path, channels, renderer};
          return 0;
        },
        [](const char* text) {
          std::fprintf(stderr, "atmos2_set_compare_render_plan not applied: %s\n", text);
          return 0;
        });
  }
  // The choice changed while B was being loaded (this runs on a worker): follow it.
  if (const auto now = adm::current_object_renderer(); now != renderer) replan(now);
  return loaded;
}

Status AtmosPlayer::clear_compare_track() {
  return s_->with_engine2(
      [this](Atmos2Context* ctx) -> Status {
        s_->handle->planned_b.reset();
        int32_t rc = atmos2_clear_compare_track(ctx);
        if (rc != 0) return Status::failure("atmos2_clear_compare_track rc=" + std::to_string(rc));
        return ok();
      },
      [](const char* text) { return Status::failure(text); });
}

std::optional<bool> AtmosPlayer::is_compare_ready() {
  return s_->with_engine2(
      [](Atmos2Context* ctx) -> std::optional<bool> {
        int32_t rc = atmos2_is_compare_ready(ctx);
        if (rc == -1) return std::nullopt;
        return rc != 0;
      },
      [](const char*) { return std::optional<bool>(); });
}

Status AtmosPlayer::set_active_source(uint32_t source) {
  return s_->with_engine2(
      [source](Atmos2Context* ctx) -> Status {
        int32_t rc = atmos2_set_active_source(ctx, source);
        switch (rc) {
          case 0: return ok();
          case -1: return Status::failure(kNoCompareTrack);
          case -2: return Status::failure("B not ready yet");
          case -3: return Status::failure("B cannot be rendered against the current track");
          default: return Status::failure("atmos2_set_active_source rc=" + std::to_string(rc));
        }
      },
      [](const char* text) { return Status::failure(text); });
}

std::optional<int32_t> AtmosPlayer::get_active_source() {
  return s_->with_engine2(
      [](Atmos2Context* ctx) -> std::optional<int32_t> {
        int32_t v = atmos2_get_active_source(ctx);
        return v < 0 ? std::nullopt : std::optional<int32_t>(v);
      },
      [](const char*) { return std::optional<int32_t>(); });
}

Result<int64_t> AtmosPlayer::nudge_compare_offset(int64_t delta_frames) {
  using R = Result<int64_t>;
  return s_->with_engine2(
      [delta_frames](Atmos2Context* ctx) -> R {
        int64_t offset = 0;
        int32_t rc = atmos2_nudge_compare_offset(ctx, delta_frames, &offset);
        if (rc == 0) return offset;
        if (rc == -1) return R::failure(kNoCompareTrack);
        return R::failure("atmos2_nudge_compare_offset rc=" + std::to_string(rc));
      },
      [](const char* text) { return R::failure(std::string("nudge_compare_offset failed: ") + text); });
}

std::optional<CompareAlignmentValue> AtmosPlayer::get_compare_alignment() {
  return s_->with_engine2(
      [](Atmos2Context* ctx) -> std::optional<CompareAlignmentValue> {
        CompareAlignmentValue a;
        if (atmos2_get_compare_alignment(ctx, &a.offset_frames, &a.confidence) != 0) return std::nullopt;
        return a;
      },
      [](const char*) { return std::optional<CompareAlignmentValue>(); });
}

std::optional<bool> AtmosPlayer::compare_alignment_locked() {
  return s_->with_engine2(
      [](Atmos2Context* ctx) -> std::optional<bool> {
        int32_t v = atmos2_get_compare_alignment_locked(ctx);
        if (v == 0 || v == 1) return v == 1;
        return std::nullopt;
      },
      [](const char*) { return std::optional<bool>(); });
}

Status AtmosPlayer::set_compare_alignment_locked(bool locked) {
  return s_->with_engine2(
      [locked](Atmos2Context* ctx) -> Status {
        int32_t rc = atmos2_set_compare_alignment_locked(ctx, locked ? 1 : 0);
        if (rc == 0) return ok();
        if (rc == -2) return Status::failure(kNoCompareTrack);
        return Status::failure("atmos2_set_compare_alignment_locked rc=" + std::to_string(rc));
      },
      [](const char* text) { return Status::failure(std::string("set_compare_alignment_locked failed: ") + text); });
}

// ---- Module-level device functions -------------------------------------------------------

Result<std::string> list_output_devices() {
  std::string buffer(8192, '\0');
  if (atmos_list_output_devices(buffer.data(), buffer.size()) < 0)
    return Result<std::string>::failure("atmos_list_output_devices failed");
  return utf8_lossy(buffer.c_str());
}

Result<double> get_device_sample_rate(const std::optional<std::string>& uid) {
  if (uid && has_nul(*uid)) return Result<double>::failure(kNulByte);
  double rate = engine_get_device_sample_rate(uid ? uid->c_str() : nullptr);
  if (!(rate > 0)) return Result<double>::failure("engine_get_device_sample_rate failed");
  return rate;
}

Result<int32_t> get_device_output_channels(const std::optional<std::string>& uid) {
  if (uid && has_nul(*uid)) return Result<int32_t>::failure(kNulByte);
  int32_t n = engine_get_device_output_channels(uid ? uid->c_str() : nullptr);
  const std::string name = uid ? *uid : "(default)";
  if (n == -2) return Result<int32_t>::failure("output device has no readable stream configuration: " + name);
  if (n == -1) return Result<int32_t>::failure("no such output device: " + name);
  if (n < 1) return Result<int32_t>::failure("engine_get_device_output_channels failed: " + std::to_string(n));
  return n;
}

std::string utf8_lossy(const char* text) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (s[i]) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = len > 0;
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; valid && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) valid = false;
      else cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (valid && ((len == 2 && cp < 0x80) || (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                  (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      valid = false;
    if (valid) {
      out.append(text + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace vemra::atmos

// Head poses from the headphone-motion bridge; the result is of no use to the bridge.
extern "C" void vemra_pro_motion_push_pose(void* context, float yaw, float pitch, float roll) {
  if (context) static_cast<vemra::atmos::AtmosPlayer*>(context)->set_head_pose(yaw, pitch, roll);
}
