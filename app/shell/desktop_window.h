// The desktop window "main": GTK 3 with the page in WebKitGTK.
#pragma once
#include <string>

#include <glib.h>

namespace vemra::app {

// True when a display is reachable and GTK initialised on it.
bool open_display(int* argc, char*** argv);

// Shows the window loading `page_url` (the page on our own origin); closing it quits `loop`.
// Links that leave `origin` open in the desktop's default browser.
void show_main_window(const std::string& page_url, const std::string& origin, GMainLoop* loop);

}  // namespace vemra::app
