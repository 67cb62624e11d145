// Flat interface of the legacy engine.
#include "native/legacy/atmos_legacy.h"

#include "native/engine/analysis_ring.h"
#include "native/legacy/legacy_player.h"

#include <cstdlib>
#include <cstring>

struct AtmosLegacyPlayer {
  std::unique_ptr<vemra::legacy::LegacyPlayer> player;
};

using vemra::legacy::LegacyPlayer;

extern "C" {

AtmosLegacyPlayer* atmos_create(const char* path) {
  if (!path || !*path) return nullptr;
  try {
    auto p = LegacyPlayer::open(path);
    if (!p) return nullptr;
    return new AtmosLegacyPlayer{std::move(p)};
  } catch (...) {
    return nullptr;
  }
}

void atmos_destroy(AtmosLegacyPlayer* p) { delete p; }
void atmos_play(AtmosLegacyPlayer* p) { if (p) p->player->play(); }
void atmos_pause(AtmosLegacyPlayer* p) { if (p) p->player->pause(); }
void atmos_set_volume(AtmosLegacyPlayer* p, float v) { if (p) p->player->set_volume(v); }
void atmos_seek(AtmosLegacyPlayer* p, double s) { if (p) p->player->seek(s); }
double atmos_get_position(AtmosLegacyPlayer* p) { return p ? p->player->position() : 0.0; }
double atmos_get_duration(AtmosLegacyPlayer* p) { return p ? p->player->duration() : 0.0; }
bool atmos_is_playing(AtmosLegacyPlayer* p) { return p && p->player->is_playing(); }
void atmos_set_output_device(AtmosLegacyPlayer* p, const char* uid) {
  if (p) p->player->set_output_device(uid ? uid : "");
}
void atmos_set_channel_mutes(AtmosLegacyPlayer* p, uint32_t mask) { if (p) p->player->set_channel_mutes(mask); }
char* atmos_take_playback_error(AtmosLegacyPlayer* p) {
  if (!p) return nullptr;
  const std::string why = p->player->take_playback_error();
  return why.empty() ? nullptr : strdup(why.c_str());
}

uint32_t atmos_drain_samples(AtmosLegacyPlayer* p, float* dst, uint32_t max_frames, uint32_t* ch, uint32_t* rate) {
  if (!p) {
    if (ch) *ch = 0;
    if (rate) *rate = 0;
    return 0;
  }
  return p->player->drain(dst, max_frames, ch, rate);
}
void atmos_reset_lufs_ring(AtmosLegacyPlayer* p) { if (p) p->player->reset_lufs_ring(); }
uint64_t atmos_lufs_dropped_frames(AtmosLegacyPlayer* p) { return p ? p->player->dropped_frames() : 0; }

char* atmos_get_meter_json(AtmosLegacyPlayer* p) {
  if (!p) {
    static const char k[] = "{\"available\":false,\"channels\":[]}";
    char* t = static_cast<char*>(std::malloc(sizeof k));
    if (t) std::memcpy(t, k, sizeof k);
    return t;
  }
  return p->player->meter_json();
}
char* atmos_get_analysis_json(AtmosLegacyPlayer* p) {
  return p ? p->player->analysis_json() : vemra::engine::analysis_unavailable_json();
}

}  // extern "C"
