#include "vemra-engine/src/delivery/delivery.h"

#include <algorithm>
#include <cmath>

namespace vemra::delivery {
namespace {

#include "delivery_targets.inc"

// Same slack as the page, so a reading exactly on a boundary gets the same word on both sides.
constexpr double kEpsilon = 1e-9;

bool usable(std::optional<double> v) { return v && std::isfinite(*v); }

int severity(Status s) {
  switch (s) {
    case Status::Pass: return 0;
    case Status::Warn: return 1;
    case Status::NoData: return 2;
    case Status::Fail: return 3;
  }
  return 3;
}

}  // namespace

std::span<const DeliveryTarget> delivery_targets() { return kGeneratedTargets; }

const DeliveryRules& delivery_rules() { return kGeneratedRules; }

const DeliveryTarget* find_target(std::string_view id) {
  for (const auto& t : kGeneratedTargets)
    if (t.id == id) return &t;
  return nullptr;
}

std::string_view status_word(Status s) {
  switch (s) {
    case Status::Pass: return "pass";
    case Status::Warn: return "warn";
    case Status::Fail: return "fail";
    case Status::NoData: return "no data";
  }
  return "no data";
}

Status loudness_status(std::optional<double> integrated, const DeliveryTarget& t) {
  if (!usable(integrated)) return Status::NoData;
  const double d = std::fabs(*integrated - t.target);
  if (d <= t.tolerance + kEpsilon) return Status::Pass;
  if (d <= std::max(kGeneratedRules.loudness_warn_limit_lu, t.tolerance) + kEpsilon) return Status::Warn;
  return Status::Fail;
}

Status true_peak_status(std::optional<double> true_peak_db, const DeliveryTarget& t) {
  if (!usable(true_peak_db)) return Status::NoData;
  const double headroom = t.max_true_peak - *true_peak_db;
  if (headroom >= -kEpsilon) return Status::Pass;
  if (headroom >= -kGeneratedRules.true_peak_warn_margin_db - kEpsilon) return Status::Warn;
  return Status::Fail;
}

Status overall(Status loudness, Status true_peak) {
  return severity(loudness) >= severity(true_peak) ? loudness : true_peak;
}

}  // namespace vemra::delivery
