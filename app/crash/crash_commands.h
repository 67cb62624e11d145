// Registers crash_reporting_get and crash_reporting_set on the IPC registry.
#pragma once
#include "app/ipc/command_registry.h"

namespace vemra::app {

void register_crash_commands(CommandRegistry& registry);

}  // namespace vemra::app
