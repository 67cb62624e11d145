// The platform metrics bridge. Linux has no service that delivers crash diagnostics to the
// application, so enabling keeps only the state; the folder is still created and remembered.
#pragma once
#include <string>

extern "C" {
// Creates the folder (with parents) and remembers it: 0, or -1 for a null path or a folder that
// cannot be created (the previous one is kept).
int vemra_metrics_set_dir(const char* folder);
void vemra_metrics_set_enabled(int enabled);
}

namespace vemra::app {
// The remembered folder ("" when none) and whether a subscriber would be registered.
std::string metrics_dir();
bool metrics_subscriber_active();
}  // namespace vemra::app
