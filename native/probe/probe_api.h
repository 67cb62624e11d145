/* File probe and waveform on the media decoder: flat C interface. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* JSON text {"formatID","channels","sampleRate","bitsPerChannel","isFloat"} of the first audio
 * track; {"formatID":"????","channels":0} when the path is null or the file has no audio track.
 * Allocated with malloc: release it with free_audio_devices_json (which frees with free()).
 * Returns null only when memory runs out. */
char* atmos_probe_file_info(const char* path);

/* Fills `num_bins` peak and RMS values (linear full scale, 0..1) of the whole file.
 * 0 on success, 1 on any failure. */
int32_t atmos_generate_waveform(const char* path, float* peaks, float* rms, uint32_t num_bins);

#ifdef __cplusplus
}
#endif
