// Registers player_inspect_multi_mono, player_scan_multi_mono_siblings and
// player_prepare_multi_mono on the IPC registry.
#pragma once
#include "app/ipc/command_registry.h"

namespace vemra::app {

void register_multi_mono_commands(CommandRegistry& registry);

}  // namespace vemra::app
