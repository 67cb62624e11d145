// Every command the page can call, registered by group.
#pragma once
#include "app/shell/app_context.h"

namespace vemra::app {

// Readiness, version, file export, the page's folder listing and the command-line files.
void register_app_commands(AppContext& app);

// All groups; run() calls this once before the page can connect.
void register_all_commands(AppContext& app);

}  // namespace vemra::app
