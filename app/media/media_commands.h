// Registers the file services that need no loaded player: player_probe_file_info,
// player_waveform (on a worker) and file_timecode_frame_rate.
#pragma once
#include "app/ipc/command_registry.h"

namespace vemra::app {

void register_media_commands(CommandRegistry& registry);

}  // namespace vemra::app
