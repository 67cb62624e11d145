// Whether the program runs with a window: a display must be reachable.
#pragma once

namespace vemra::app {

// True when a display is reachable and GTK initialised on it.
bool open_display(int* argc, char*** argv);

}  // namespace vemra::app
