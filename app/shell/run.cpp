#include "app/shell/run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <glib-unix.h>

#include "app/datafolder/startup.h"
#include "app/ipc/ipc_host.h"
#include "app/notes/notes_commands.h"
#include "app/shell/app_context.h"
#include "app/shell/commands.h"
#include "app/shell/desktop_window.h"
#include "app/shell/launch_options.h"
#include "app/shell/ui_assets.h"
#include "native/spatial/binaural_spatial_renderer.h"

namespace vemra::app {
namespace {

gboolean quit_on_signal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

// Runs once on the main thread before the page can reach any command.
void run_setup_step(AppContext& app) {
  app.event_sink = std::make_shared<EventSinkBridge>(app.events);
  app.player->init(app.event_sink);
  // Data folder, notes store, daily backup, crash reporting; a failure ends the process.
  StartupResult started = start_data_folder();
  app.notes = started.notes;
  register_notes_commands(app.registry, started.notes);
  // A file named on the command line is loaded now; the page finds it through player_position.
  if (app.load_on_start) {
    auto loaded = app.player->load(*app.load_on_start);
    if (!loaded.ok()) std::fprintf(stderr, "[engine] could not load %s: %s\n", app.load_on_start->c_str(), loaded.error().c_str());
  }
}

struct MainLoop {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  ~MainLoop() { g_main_loop_unref(loop); }
};

}  // namespace

int run(int argc, char** argv) {
  LaunchOptions options;
  try {
    options = parse_launch_options(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "vemra-player: %s\n%s\n", e.what(), kLaunchUsage);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  spatial::install_binaural_renderer();
  g_set_application_name("VEMRA Zivada Vud");

  bool windowed = !options.serve && open_display(&argc, &argv);
  MainLoop main_loop;

  EventHub hub;
  AppContext app(hub);
  app.load_on_start = options.file;
  if (const char* origin = std::getenv("VEMRA_NOTES_SHARE_ORIGIN")) app.notes_share_origin = origin;
  register_all_commands(app);

  std::unique_ptr<IpcHost> host;
  try {
    host = std::make_unique<IpcHost>(app.registry, hub,
                                     IpcHostOptions{options.port, app.notes_share_origin, &embedded_ui(), 2});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vemra-player: %s\n", e.what());
    return 1;
  }

  run_setup_step(app);

  g_unix_signal_add(SIGINT, quit_on_signal, main_loop.loop);
  g_unix_signal_add(SIGTERM, quit_on_signal, main_loop.loop);

  if (windowed) {
    show_main_window(host->page_url(), host->origin(), main_loop.loop);
  } else {
    std::printf("Vemra Zivada Vud is serving at %s\n", host->page_url().c_str());
    std::fflush(stdout);
  }
  g_main_loop_run(main_loop.loop);
  // Exit hook: only the headphone-motion bridge stops; the rest goes with the process.
  app.motion->stop();
  return 0;
}

}  // namespace vemra::app
