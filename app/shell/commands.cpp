#include "app/shell/commands.h"

#include "app/crash/crash_commands.h"
#include "app/diagnostics/diagnostics_commands.h"
#include "app/media/media_commands.h"
#include "app/multi_mono/multi_mono_commands.h"
#include "app/player/player_commands.h"
#include "app/shell/export_save_file.h"

namespace vemra::app {

void register_app_commands(AppContext& app) {
  app.registry.add("app_status", {}, [](const Args&) { return Json("vemra-player-pro-reset-ready"); });

  app.registry.add("export_save_file", {{"path", ArgType::Text}, {"dataBase64", ArgType::Text}},
                   [](const Args& a) {
                     export_save_file(a.text("path"), a.text("dataBase64"));
                     return Json();
                   });
}

void register_all_commands(AppContext& app) {
  register_app_commands(app);
  register_player_commands(app.registry, *app.player, *app.motion,
                          HeadTracking{app.head_tracking_enabled, app.last_motion_start_rc});
  register_media_commands(app.registry);
  register_multi_mono_commands(app.registry);
  register_crash_commands(app.registry);
  register_diagnostics_commands(app.registry);
  // The notes group registers in the setup step, once the store is open.
}

}  // namespace vemra::app
