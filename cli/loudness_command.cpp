#include <cstdio>

#include "cli/batch_runner.h"
#include "cli/qc_commands.h"

namespace vemra::qc {

int run_loudness(const QcRequest& request) {
  const auto results = measure_all(request.files, request.jobs);
  int status = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    if (!results[i].ok()) status = fail(results[i].error());
    else if (const auto& t = results[i].value().truncated) warn_truncated(request.files[i], *t);
  }
  if (request.files.size() == 1) {
    // One file: its snapshot, as player_lufs_snapshot answers it.
    if (results[0].ok()) std::printf("%s\n", results[0].value().snapshot.dump(2).c_str());
    return status;
  }
  auto all = nlohmann::ordered_json::array();
  for (size_t i = 0; i < results.size(); ++i) {
    nlohmann::ordered_json entry;
    entry["path"] = request.files[i];
    if (results[i].ok()) entry["loudness"] = results[i].value().snapshot;
    else entry["error"] = results[i].error();
    all.push_back(std::move(entry));
  }
  std::printf("%s\n", all.dump(2).c_str());
  return status;
}

}  // namespace vemra::qc
