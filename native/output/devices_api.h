// Flat C interface of the output device layer.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the device list as a JSON array of {"uid","name","transport","isDefault"} objects
// into `buffer` (zero-terminated) and returns its length. A null buffer or size 0 returns 0;
// a list that does not fit writes "[]" cut to size - 1 bytes.
int32_t atmos_list_output_devices(char* buffer, uint32_t size);
// Output channels of the device (null or "" = default); -1 not found, -2 none readable.
int32_t engine_get_device_output_channels(const char* uid);
// Nominal sample rate in Hz; -1.0 when the device is not found or has none.
double engine_get_device_sample_rate(const char* uid);
// Notes device-list, default-device and (for `uid`) rate/state changes in the log.
void engine_device_listeners_install(const char* uid);
void engine_device_listeners_remove(void);
// Releases a text the engine returned (allocated with malloc); null is ignored.
void free_audio_devices_json(char* text);

#ifdef __cplusplus
}
#endif
