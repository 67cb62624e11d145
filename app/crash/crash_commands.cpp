#include "app/crash/crash_commands.h"

#include "app/crash/crash_reporting.h"
#include "app/datafolder/app_paths.h"

namespace vemra::app {

void register_crash_commands(CommandRegistry& registry) {
  registry.add("crash_reporting_get", {}, [](const Args&) { return Json(crash_reporting_get(app_data_dir())); });
  registry.add("crash_reporting_set", {{"enabled", ArgType::Boolean}}, [](const Args& a) {
    auto r = crash_reporting_set(app_data_dir(), a.boolean("enabled"));
    if (!r) throw CommandError(r.error());
    return Json(nullptr);
  });
}

}  // namespace vemra::app
