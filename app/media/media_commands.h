// Registers the file services that need no loaded player: player_probe_file_info,
// player_waveform (on a worker), file_timecode_frame_rate, and the choice of ADM object
// renderer (player_set_object_renderer / player_get_object_renderer) the plans are built with.
#pragma once
#include "app/ipc/command_registry.h"

namespace vemra::app {

void register_media_commands(CommandRegistry& registry);

}  // namespace vemra::app
