// Registers export_diagnostics_bundle on the IPC registry.
#pragma once
#include "app/ipc/command_registry.h"

namespace vemra::app {

void register_diagnostics_commands(CommandRegistry& registry);

}  // namespace vemra::app
