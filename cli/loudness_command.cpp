#include <cstdio>

#include "cli/qc_commands.h"
#include "vemra-engine/src/atmos/qc.h"

namespace vemra::qc {

int run_loudness(const QcRequest& request) {
  auto result = atmos::qc_loudness(request.file);
  if (!result.ok()) return fail(result.error());
  std::printf("%s\n", result.value().dump(2).c_str());
  return 0;
}

}  // namespace vemra::qc
