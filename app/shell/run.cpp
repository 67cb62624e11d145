#include "app/shell/run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <glib-unix.h>

#include "app/datafolder/app_paths.h"
#include "app/datafolder/startup.h"
#include "app/ipc/ipc_host.h"
#include "app/notes/notes_commands.h"
#include "app/shell/app_context.h"
#include "app/shell/commands.h"
#include "app/shell/desktop_shell.h"
#include "app/shell/desktop_window.h"
#include "app/shell/last_port.h"
#include "app/shell/launch_options.h"
#include "app/shell/manual.h"
#include "app/shell/page_address_file.h"
#include "app/shell/quit_handshake.h"
#include "app/shell/ui_assets.h"
#include "app/shell/web_context.h"
#include "app/ipc/content_policy.h"
#include "native/spatial/binaural_spatial_renderer.h"

namespace vemra::app {
namespace {

gboolean quit_on_signal(gpointer handshake) {
  static_cast<QuitHandshake*>(handshake)->request();
  return G_SOURCE_CONTINUE;
}

// A browser tab shows the manual from here; the desktop window opens its own manual window.
ManualPage serve_manual(const std::string& lang) {
  ManualText manual = read_manual(manual_dir(), lang);
  if (!manual.ok) return {false, manual.error};
  try {
    return {true, manual_page_html(manual)};
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

// Runs once on the main thread before the page can reach any command.
void run_setup_step(AppContext& app) {
  app.event_sink = std::make_shared<EventSinkBridge>(app.events);
  app.player->init(app.event_sink);
  // Data folder, notes store, daily backup, crash reporting; a failure ends the process.
  StartupResult started = start_data_folder();
  app.notes = started.notes;
  register_notes_commands(app.registry, started.notes);
}

// Browser mode first tries the port of the last launch, so the same address keeps the page's
// settings; --port wins, and a busy port gives way to a free one.
std::unique_ptr<IpcHost> start_ipc_host(AppContext& app, const LaunchOptions& options, bool windowed) {
  IpcHostOptions host_options{options.port.value_or(0), app.notes_share_origin, &embedded_ui(), 2,
                              windowed ? kAppOrigin : "", serve_manual};
  if (!options.port && !windowed) {
    auto folder = app_data_dir();
    if (auto last = folder.ok() ? read_last_port(folder.value()) : std::nullopt) {
      host_options.port = *last;
      try {
        return std::make_unique<IpcHost>(app.registry, app.events, host_options);
      } catch (const std::exception&) {
        host_options.port = 0;
      }
    }
  }
  return std::make_unique<IpcHost>(app.registry, app.events, host_options);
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
  if (options.help) {
    std::printf("%s\n", kLaunchUsage);
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  spatial::install_binaural_renderer();
  g_set_application_name("VEMRA Zivada Vud");

  bool windowed = !options.serve && open_display(&argc, &argv);
  MainLoop main_loop;

  EventHub hub;
  AppContext app(hub);
  app.launch_files = options.files;
  if (const char* origin = std::getenv("VEMRA_NOTES_SHARE_ORIGIN")) app.notes_share_origin = origin;
  register_all_commands(app);

  QuitHandshake quit(hub, [loop = main_loop.loop] { g_main_loop_quit(loop); });
  app.registry.add("app_quit_ready", {}, [&quit](const Args&) {
    quit.page_ready();
    return Json();
  });

  std::unique_ptr<IpcHost> host;
  try {
    host = start_ipc_host(app, options, windowed);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vemra-player: %s\n", e.what());
    return 1;
  }

  run_setup_step(app);
  if (!windowed && !options.port) {
    if (auto folder = app_data_dir(); folder.ok()) remember_port(folder.value(), host->port());
  }

  g_unix_signal_add(SIGINT, quit_on_signal, &quit);
  g_unix_signal_add(SIGTERM, quit_on_signal, &quit);
  write_page_address_file(host->origin(), host->token());

  std::unique_ptr<WebContext> web;
  std::unique_ptr<DesktopShell> desktop;
  if (windowed) {
    auto folders = webview_folders();
    web = std::make_unique<WebContext>(embedded_ui(), content_security_policy(host->port(), app.notes_share_origin, kAppOrigin),
                                       folders.data, folders.cache);
    desktop = std::make_unique<DesktopShell>(*web, PageAddress{host->origin(), host->token()}, hub, quit);
    register_desktop_commands(app.registry, *desktop);
    desktop->show_main_window();
  } else {
    register_browser_mode_commands(app.registry);
    std::printf("Vemra Zivada Vud is serving at %s\n", host->page_url().c_str());
    std::fflush(stdout);
  }
  g_main_loop_run(main_loop.loop);
  // Exit hook: only the headphone-motion bridge stops; the rest goes with the process.
  app.motion->stop();
  return 0;
}

}  // namespace vemra::app
