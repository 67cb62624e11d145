// The verdicts of vemra-qc check: each file's figures against a delivery target, and the exit
// status of the whole run.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/batch_runner.h"
#include "vemra-engine/src/delivery/delivery.h"

namespace vemra::qc {

inline constexpr int kExitPass = 0;
inline constexpr int kExitNotPassed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnreadable = 3;

struct CheckOutcome {
  nlohmann::ordered_json report;
  int exit_status = kExitPass;
};

// `results` holds one entry per file, in the same order.
CheckOutcome judge_files(const delivery::DeliveryTarget& target, const std::vector<std::string>& files,
                         const std::vector<MeasureResult>& results, bool allow_warn);

}  // namespace vemra::qc
