#include "app/player/player_commands.h"

#include "app/player/compare_nudge.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace vemra::app {
namespace {

using atmos::AtmosPlayer;

template <typename T>
const T& value_or_throw(const atmos::Result<T>& r) {
  if (!r.ok()) throw CommandError(r.error());
  return r.value();
}

Json done(const atmos::Status& st) {
  if (!st.ok()) throw CommandError(st.error());
  return nullptr;
}

Json position_json(const atmos::PositionPayload& p) { return Json{{"position", p.position}, {"duration", p.duration}}; }

template <typename T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

void register_player_commands(CommandRegistry& r, AtmosPlayer& player, MotionBridge& motion, HeadTracking ht,
                              LoadedHook on_loaded) {
  // After a change that may affect head tracking: restart the bridge when it is wanted.
  auto motion_restart = [&player, &motion, ht] {
    if (!ht.enabled.load() || player.render_mode() != 1) return;
    int32_t rc = motion.start(&player);
    ht.last_start_rc.store(rc);
    if (rc != 0)
      std::fprintf(stderr,
                   "[ht] head-tracking start failed (rc=%d): degrading to fixed binaural (the OpenTrack head "
                   "tracker port is invalid or already in use)\n",
                   int(rc));
  };

  // ---- Transport and loading
  r.add("player_load", {{"path", ArgType::Path}}, [&player, &motion, motion_restart, on_loaded](const Args& a) {
    motion.stop();
    const std::string path = a.text("path");
    auto result = player.load(path);
    motion_restart();
    Json answer = position_json(value_or_throw(result));
    if (on_loaded) on_loaded(path);
    return answer;
  });
  r.add("player_play", {}, [&player](const Args&) { return done(player.play()); });
  r.add("player_pause", {}, [&player](const Args&) { return done(player.pause()); });
  r.add("player_seek", {{"position", ArgType::Number}},
        [&player](const Args& a) { return done(player.seek(a.number("position"))); });
  r.add("player_stop", {}, [&player, &motion](const Args&) {
    motion.stop();
    player.stop();
    return Json(nullptr);
  });
  r.add("player_position", {}, [&player](const Args&) {
    auto p = player.position();
    return p ? position_json(*p) : Json(nullptr);
  });
  r.add("player_is_playing", {}, [&player](const Args&) { return Json(player.is_playing()); });
  r.add("player_set_volume", {{"volume", ArgType::Number}},
        [&player](const Args& a) { return done(player.set_volume(a.number("volume"))); });
  r.add("player_set_engine", {{"kind", ArgType::Text}}, [&player, &motion, motion_restart](const Args& a) {
    motion.stop();
    auto kind = atmos::parse_engine_kind(a.text("kind"));
    if (!kind.ok()) throw CommandError(kind.error());
    player.set_engine(kind.value());
    motion_restart();
    return Json(nullptr);
  });

  // ---- Rendering and output
  r.add("player_set_render_mode", {{"mode", ArgType::Integer, false, 0, UINT32_MAX}},
        [&player, &motion, motion_restart](const Args& a) {
          const uint32_t mode = uint32_t(a.integer("mode"));
          const bool changes = player.render_mode() != mode;
          if (changes) motion.stop();
          auto st = player.set_render_mode(mode);
          motion_restart();
          return done(st);
        });
  r.add("player_get_render_mode", {}, [&player](const Args&) { return Json(player.render_mode()); });
  r.add("player_set_output_device", {{"uid", ArgType::Text, true}},
        [&player, &motion, motion_restart](const Args& a) {
          motion.stop();
          auto st = player.set_output_device(a.opt_text("uid"));
          motion_restart();
          return done(st);
        });
  r.add("player_list_output_devices", {},
        [](const Args&) { return Json(value_or_throw(atmos::list_output_devices())); });
  r.add("player_list_output_devices_with_channels", {}, [](const Args&) {
    const std::string text = value_or_throw(atmos::list_output_devices());
    nlohmann::ordered_json devices;
    try {
      devices = nlohmann::ordered_json::parse(text);
    } catch (const std::exception& e) {
      throw CommandError(std::string("device JSON parse failed: ") + e.what());
    }
    if (!devices.is_array()) throw CommandError("device JSON parse failed: not an array");
    for (auto& d : devices) {
      if (!d.is_object()) throw CommandError("device entry is not an object");
      nlohmann::ordered_json channels = nullptr;
      auto uid = d.find("uid");
      if (uid != d.end() && uid->is_string()) {
        auto n = atmos::get_device_output_channels(uid->get<std::string>());
        if (n.ok() && n.value() >= 2) channels = n.value();
      }
      d["outputChannels"] = channels;
    }
    try {
      return Json(devices.dump());
    } catch (const std::exception& e) {
      throw CommandError(std::string("device JSON serialize failed: ") + e.what());
    }
  });
  r.add("player_sample_rate_status", {{"fileSr", ArgType::Number}, {"uid", ArgType::Text, true}},
        [](const Args& a) {
          const double file_sr = a.number("fileSr");
          auto rate = atmos::get_device_sample_rate(a.opt_text("uid"));
          if (!rate.ok() || !(rate.value() > 0)) return Json{{"deviceSr", nullptr}, {"matched", true}};
          const double dev = rate.value();
          const bool matched = std::isfinite(file_sr) && file_sr > 0 && std::isfinite(dev) &&
                               std::fabs(file_sr - dev) <= 0.5;
          return Json{{"deviceSr", dev}, {"matched", matched}};
        });
  r.add("player_set_output_trim", {{"db", ArgType::Number}},
        [&player](const Args& a) { return done(player.set_output_trim_db(float(a.number("db")))); });
  r.add("player_set_output_limiter", {{"enabled", ArgType::Boolean}},
        [&player](const Args& a) { return done(player.set_output_limiter(a.boolean("enabled"))); });
  r.add("player_set_channel_mutes", {{"mask", ArgType::Integer, false, 0, UINT32_MAX}},
        [&player](const Args& a) { return done(player.set_channel_mutes(uint32_t(a.integer("mask")))); });
  r.add("player_get_clip_flags", {}, [&player](const Args&) { return Json(player.clip_flags()); });
  r.add("player_channel_test", {{"slot", ArgType::Integer, true, 0, 31}},
        [&player](const Args& a) { return done(player.set_channel_test(a.opt_integer("slot"))); });
  r.add("player_channel_test_slot", {}, [&player](const Args&) { return optional_json(player.channel_test_slot()); });
  r.add("player_channel_test_width", {},
        [&player](const Args&) { return optional_json(player.channel_test_width()); });
  r.add("player_adm_visual", {}, [&player](const Args&) {
    auto v = player.adm_visual();
    return v ? Json(adm::to_json(*v)) : Json(nullptr);
  });
  // The calculator of ADM object gains: plans built from now on use it, and a loaded file (and
  // its compare track) is re-planned with it while it plays.
  r.add("player_set_object_renderer", {{"method", ArgType::Text}}, [&player](const Args& a) {
    const std::string method = a.text("method");
    auto renderer = adm::parse_renderer(method);
    if (!renderer) throw CommandError("unknown object renderer \"" + method + "\" (seed or bs2127)");
    const atmos::ReplanOutcome outcome = player.set_object_renderer(*renderer);
    return Json{{"method", method}, {"replanned", outcome.programme}, {"compareReplanned", outcome.compare}};
  });
  r.add("player_get_object_renderer", {}, [](const Args&) {
    return Json(std::string(adm::renderer_name(adm::current_object_renderer())));
  });
  r.add("player_set_head_tracking_enabled", {{"enabled", ArgType::Boolean}},
        [&player, &motion, ht, motion_restart](const Args& a) {
          const bool on = a.boolean("enabled");
          ht.enabled.store(on);
          if (!on) {
            motion.stop();
            (void)player.set_head_pose(0, 0, 0);
          } else {
            motion_restart();
          }
          return Json(nullptr);
        });
  r.add("player_head_tracking_status", {}, [&player, &motion, ht](const Args&) {
    const bool enabled = ht.enabled.load();
    int32_t rc = ht.last_start_rc.load();
    std::string status;
    if (!enabled || player.render_mode() != 1) {
      status = "off";
    } else if (rc == -3) {
      status = "denied";
    } else if (rc != 0) {
      status = "off";
    } else if (motion.auth_rc() == -3) {
      int32_t expected = 0;
      if (ht.last_start_rc.compare_exchange_strong(expected, -3)) {
        rc = -3;
        status = "denied";
      } else {
        rc = expected;
        status = "denied";
      }
    } else {
      status = "tracking";
    }
    return Json{{"enabled", enabled}, {"status", status}, {"lastStartRc", rc}};
  });

  // ---- Compare track
  // Aligning B reads and correlates both files' heads: a worker does it, the answer comes later.
  r.add(
      "player_load_compare", {{"path", ArgType::Path}},
      [&player](const Args& a) { return Json(value_or_throw(player.load_compare_track(a.text("path")))); },
      Exec::Worker);
  r.add("player_clear_compare", {}, [&player](const Args&) { return done(player.clear_compare_track()); });
  r.add("player_set_active_source", {{"source", ArgType::Integer, false, 0, 1}},
        [&player](const Args& a) { return done(player.set_active_source(uint32_t(a.integer("source")))); });
  r.add("player_active_source", {}, [&player](const Args&) { return optional_json(player.get_active_source()); });
  r.add("player_compare_offset", {}, [&player](const Args&) {
    auto alignment = player.get_compare_alignment();
    return alignment ? compare_alignment_json(*alignment, player.compare_alignment_locked()) : Json(nullptr);
  });
  r.add("player_compare_nudge", {{"deltaMs", ArgType::Number}, {"sampleRateHz", ArgType::Number, true}},
        [&player](const Args& a) {
          // Without a rate from the page: the system default output's nominal rate.
          auto default_rate = [] { return atmos::get_device_sample_rate(std::nullopt); };
          auto rate = nudge_rate(a.opt_number("sampleRateHz"), default_rate);
          if (!rate) throw CommandError(kNudgeRateUnavailable);
          auto frames = nudge_frames(a.number("deltaMs"), *rate);
          if (!frames) throw CommandError(kNudgeOutOfRange);
          if (*frames != 0) value_or_throw(player.nudge_compare_offset(*frames));
          auto alignment = player.get_compare_alignment();
          if (!alignment) throw CommandError(*frames != 0 ? kAlignmentLostAfterNudge : atmos::kNoCompareTrack);
          return compare_alignment_json(*alignment, player.compare_alignment_locked());
        });
  r.add("player_compare_lock_set", {{"locked", ArgType::Boolean}},
        [&player](const Args& a) { return done(player.set_compare_alignment_locked(a.boolean("locked"))); });
  r.add("player_compare_lock_get", {},
        [&player](const Args&) { return optional_json(player.compare_alignment_locked()); });
  r.add("player_compare_ready", {}, [&player](const Args&) { return optional_json(player.is_compare_ready()); });

  // ---- Metering
  r.add("player_meter_json", {}, [&player](const Args&) { return optional_json(player.meter_json()); });
  r.add("player_analysis_json", {}, [&player](const Args&) { return optional_json(player.analysis_json()); });
  r.add("player_lufs_snapshot", {}, [&player](const Args&) { return Json(lufs::to_json(player.lufs_snapshot())); });
  r.add("player_reset_lufs", {}, [&player](const Args&) {
    player.reset_lufs();
    return Json(nullptr);
  });
}

}  // namespace vemra::app
