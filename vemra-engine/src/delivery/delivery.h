// Delivery targets and the pass/warn/fail rules of the loudness panel, for vemra-qc check.
// The table is generated from resources/delivery-targets.json, as the page's is.
#pragma once
#include <optional>
#include <span>
#include <string_view>

namespace vemra::delivery {

struct DeliveryTarget {
  std::string_view id;
  std::string_view label;
  double target;         // LUFS / LKFS
  double max_true_peak;  // dBTP
  double tolerance;      // LU
  std::string_view note;
};

struct DeliveryRules {
  double loudness_warn_limit_lu;  // beyond the tolerance, warn up to this far off target
  double true_peak_warn_margin_db;
};

std::span<const DeliveryTarget> delivery_targets();
const DeliveryRules& delivery_rules();
// Null for an id that is not in the table.
const DeliveryTarget* find_target(std::string_view id);

enum class Status { Pass, Warn, Fail, NoData };

// "pass", "warn", "fail", "no data".
std::string_view status_word(Status s);

// A missing or non-finite value is NoData: nothing measured certifies nothing.
Status loudness_status(std::optional<double> integrated, const DeliveryTarget& target);
Status true_peak_status(std::optional<double> true_peak_db, const DeliveryTarget& target);

// The file's overall verdict: a fail anywhere fails, then missing data, then a warn.
Status overall(Status loudness, Status true_peak);

}  // namespace vemra::delivery
