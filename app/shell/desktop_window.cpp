#include "app/shell/desktop_window.h"

#include <cstdlib>

#include <gtk/gtk.h>

namespace vemra::app {

bool open_display(int* argc, char*** argv) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
  return gtk_init_check(argc, argv);
}

}  // namespace vemra::app
