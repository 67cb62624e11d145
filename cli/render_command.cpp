#include "cli/qc_commands.h"
#include "vemra-engine/src/atmos/qc.h"

namespace vemra::qc {

int run_render(const QcRequest& request) {
  atmos::RenderOptions options;
  options.mode = static_cast<uint32_t>(request.mode);
  options.trim_db = request.trim_db;
  options.limiter = request.limiter;
  options.yaw = static_cast<float>(request.yaw);
  options.pitch = static_cast<float>(request.pitch);
  options.roll = static_cast<float>(request.roll);
  auto status = atmos::qc_render(request.file(), request.out, options);
  if (!status.ok()) return fail(status.error());
  if (auto t = atmos::truncation_of(request.file())) warn_truncated(request.file(), *t);
  return 0;
}

}  // namespace vemra::qc
