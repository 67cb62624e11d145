/* Legacy engine: a plain decode-and-play player with a processing tap (meters, loudness ring,
 * analysis ring, channel mutes) on its decoded audio. It downmixes to the output device's
 * channel count itself and renders nothing.
 *
 * Every operation accepts a null player and then does nothing and returns 0 (or the fixed
 * "nothing available" text). Texts are allocated with malloc; release them with
 * free_audio_devices_json (which frees with free()).
 */
#ifndef VEMRA_NATIVE_LEGACY_ATMOS_LEGACY_H
#define VEMRA_NATIVE_LEGACY_ATMOS_LEGACY_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AtmosLegacyPlayer AtmosLegacyPlayer;

/* Null when the file has no readable audio track or no output could be set up. Paused. */
AtmosLegacyPlayer* atmos_create(const char* path);
void atmos_destroy(AtmosLegacyPlayer* player);

void atmos_play(AtmosLegacyPlayer* player);
void atmos_pause(AtmosLegacyPlayer* player);
void atmos_set_volume(AtmosLegacyPlayer* player, float volume); /* clamped to 0..1 */
/* Seeks to the sample nearest `seconds`, clamped to 0..duration (NaN: 0). */
void atmos_seek(AtmosLegacyPlayer* player, double seconds);
double atmos_get_position(AtmosLegacyPlayer* player);
double atmos_get_duration(AtmosLegacyPlayer* player);
/* True between play and pause, also once the end has been reached. */
bool atmos_is_playing(AtmosLegacyPlayer* player);
/* Null or "" = system default; an unknown uid changes nothing. */
void atmos_set_output_device(AtmosLegacyPlayer* player, const char* uid);
void atmos_set_channel_mutes(AtmosLegacyPlayer* player, uint32_t mask);
/* Why playback stopped short, once, or null: the file could not be read to its end (after the
 * frames before the error have played), or the output could not start or be written. Playback
 * is then paused. */
char* atmos_take_playback_error(AtmosLegacyPlayer* player);

/* The loudness ring: the first min(channels, 12) decoded channels, interleaved. */
uint32_t atmos_drain_samples(AtmosLegacyPlayer* player, float* dst, uint32_t max_frames,
                             uint32_t* out_channels, uint32_t* out_sample_rate);
void atmos_reset_lufs_ring(AtmosLegacyPlayer* player);
uint64_t atmos_lufs_dropped_frames(AtmosLegacyPlayer* player);

char* atmos_get_meter_json(AtmosLegacyPlayer* player);
char* atmos_get_analysis_json(AtmosLegacyPlayer* player);

#ifdef __cplusplus
}
#endif

#endif
