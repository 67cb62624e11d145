#include "cli/check_report.h"

#include <optional>

namespace vemra::qc {
namespace {

using delivery::Status;

std::optional<double> number(const nlohmann::ordered_json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::string word(Status s) { return std::string(delivery::status_word(s)); }

nlohmann::ordered_json target_json(const delivery::DeliveryTarget& t) {
  nlohmann::ordered_json j;
  j["id"] = t.id;
  j["label"] = t.label;
  j["target"] = t.target;
  j["max_true_peak"] = t.max_true_peak;
  j["tolerance"] = t.tolerance;
  j["note"] = t.note;
  return j;
}

}  // namespace

CheckOutcome judge_files(const delivery::DeliveryTarget& target, const std::vector<std::string>& files,
                         const std::vector<MeasureResult>& results, bool allow_warn) {
  CheckOutcome out;
  out.report["target"] = target_json(target);
  auto list = nlohmann::ordered_json::array();
  bool unreadable = false, not_passed = false;
  for (size_t i = 0; i < files.size() && i < results.size(); ++i) {
    nlohmann::ordered_json f;
    f["path"] = files[i];
    const auto& r = results[i];
    if (!r.ok()) {
      f["error"] = r.error();
      f["verdict"] = word(Status::NoData);
      unreadable = true;
      list.push_back(std::move(f));
      continue;
    }
    const auto& snap = r.value().snapshot;
    // The figure the panel judges: the 5.1 re-render when there is one, else the bed's.
    const auto rerender = number(snap, "integrated_rerender_5_1");
    const auto integrated = rerender ? rerender : number(snap, "integrated");
    const Status loudness = delivery::loudness_status(integrated, target);
    const Status peak = delivery::true_peak_status(number(snap, "true_peak_db"), target);
    Status verdict = delivery::overall(loudness, peak);
    f["figures"] = snap;
    f["judged_integrated"] = integrated ? nlohmann::ordered_json(*integrated) : nlohmann::ordered_json(nullptr);
    f["integrated_scope"] = rerender ? "5.1-rerender" : "bed";
    if (const auto& t = r.value().truncated) {
      // A master cut short in transfer is not the master: it fails whatever its figures say.
      f["truncated"] = {{"frames_declared", t->frames_declared}, {"frames_found", t->frames_found}};
      verdict = Status::Fail;
    } else {
      f["truncated"] = nullptr;
    }
    f["loudness_status"] = word(loudness);
    f["true_peak_status"] = word(peak);
    f["verdict"] = word(verdict);
    if (verdict != Status::Pass && !(verdict == Status::Warn && allow_warn)) not_passed = true;
    list.push_back(std::move(f));
  }
  out.report["files"] = std::move(list);
  out.exit_status = unreadable ? kExitUnreadable : not_passed ? kExitNotPassed : kExitPass;
  return out;
}

}  // namespace vemra::qc
