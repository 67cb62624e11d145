#include <cstdio>

#include "cli/qc_commands.h"
#include "vemra-engine/src/atmos/qc.h"
#include "vemra-engine/src/probe/probe.h"

namespace vemra::qc {

int run_info(const QcRequest& request) {
  if (auto err = atmos::open_error(request.file())) return fail(*err);
  const nlohmann::json info = probe::describe_file(request.file());
  if (info.contains("error")) return fail(info["error"].get<std::string>());
  const auto& probe = info["probe"];
  if (probe.value("formatId", "") == "????") return fail(request.file() + ": not a readable audio file");
  std::printf("%s\n", info.dump(2).c_str());
  return 0;
}

}  // namespace vemra::qc
