#include "app/shell/commands.h"

#include "app/crash/crash_commands.h"
#include "app/diagnostics/diagnostics_commands.h"
#include "app/media/media_commands.h"
#include "app/multi_mono/multi_mono_commands.h"
#include "app/player/player_commands.h"
#include "app/shell/app_info.h"
#include "app/shell/dir_listing.h"
#include "app/shell/export_save_file.h"

namespace vemra::app {

void register_app_commands(AppContext& app) {
  app.registry.add("app_status", {}, [](const Args&) { return Json("vemra-player-pro-reset-ready"); });

  app.registry.add("export_save_file", {{"path", ArgType::Path}, {"dataBase64", ArgType::Text}},
                   [](const Args& a) {
                     export_save_file(a.text("path"), a.text("dataBase64"));
                     return Json();
                   });

  app.registry.add("app_version", {}, [](const Args&) { return Json(kVersion); });

  app.registry.add("fs_list_dir", {{"path", ArgType::Path}}, [](const Args& a) { return list_dir(a.text("path")); });

  // The command-line files go to the first page that asks, once.
  app.registry.add("app_launch_files", {}, [&app](const Args&) {
    Json files = Json::array();
    if (!app.launch_files_taken) {
      app.launch_files_taken = true;
      for (const auto& f : app.launch_files) files.push_back(f);
    }
    return files;
  });
}

void register_all_commands(AppContext& app) {
  register_app_commands(app);
  register_player_commands(app.registry, *app.player, *app.motion,
                           HeadTracking{app.head_tracking_enabled, app.last_motion_start_rc},
                           [&events = app.events](const std::string& path) {
                             events.emit("vemra://track-loaded", Json{{"path", path}});
                           });
  register_media_commands(app.registry);
  register_multi_mono_commands(app.registry);
  register_crash_commands(app.registry);
  register_diagnostics_commands(app.registry);
  register_notes_share_commands(app.registry, *app.share_client, share_settings_sources);
  // The notes group registers in the setup step, once the store is open.
}

}  // namespace vemra::app
