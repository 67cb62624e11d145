#include "app/diagnostics/diagnostics_commands.h"

#include "app/datafolder/app_paths.h"
#include "app/diagnostics/diagnostics_bundle.h"

namespace vemra::app {

void register_diagnostics_commands(CommandRegistry& registry) {
  registry.add("export_diagnostics_bundle", {{"outPath", ArgType::Path}}, [](const Args& a) {
    auto written = export_diagnostics_bundle(app_data_dir(), a.text("outPath"));
    if (!written) throw CommandError(written.error());
    return Json(written.value());
  });
}

}  // namespace vemra::app
