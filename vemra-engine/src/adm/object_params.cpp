#include "vemra-engine/src/adm/object_params.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace vemra::adm {

std::optional<double> linear_gain(double value, std::string_view unit) {
  if (unit.empty() || unit == "linear") return value;
  if (unit == "dB") return std::pow(10.0, value / 20.0);
  return std::nullopt;
}

bool declares_bs2076_2_or_later(std::string_view version) {
  const size_t at = version.find("2076-");
  if (at == std::string_view::npos) return false;
  int revision = 0;
  size_t i = at + 5;
  if (i >= version.size() || version[i] < '0' || version[i] > '9') return false;
  for (; i < version.size() && version[i] >= '0' && version[i] <= '9' && revision < 1000; ++i)
    revision = revision * 10 + (version[i] - '0');
  return revision >= 2;
}

namespace {

// The object that lists `id` among its audioObjectIDRefs. An object contained in more than one
// takes the one with the lowest ID, so the answer does not depend on the document's map order.
const std::string* parent_of(const AdmXmlIndex& index, const std::string& id) {
  const std::string* best = nullptr;
  for (const auto& [pid, o] : index.objects)
    if (std::find(o.object_refs.begin(), o.object_refs.end(), id) != o.object_refs.end() && (!best || pid < *best))
      best = &pid;
  return best;
}

}  // namespace

ObjectParams object_params(const AdmXmlIndex& index, const std::string& track_uid, int importance_threshold) {
  ObjectParams p;
  p.importance_threshold = importance_threshold;
  p.reference_screen = index.reference_screen;
  p.bs2076_2_or_later = declares_bs2076_2_or_later(index.version);
  auto uid = index.uid_object_ids.find(track_uid);
  if (uid == index.uid_object_ids.end()) return p;

  // Gains multiply and mutes add up along the chain of containing objects; a cycle ends it.
  std::set<std::string> seen;
  double gain = 1;
  for (const std::string* id = &uid->second; id && seen.insert(*id).second; id = parent_of(index, *id)) {
    auto found = index.objects.find(*id);
    if (found == index.objects.end()) break;
    const AdmObject& o = found->second;
    if (id == &uid->second) {
      p.position_offset = o.position_offset;
      p.start = o.start;
      p.duration = o.duration;
      if (!o.unreadable_time.empty()) {
        p.error = "audioObject " + o.name + ": " + o.unreadable_time + " is not an ADM time";
        return p;
      }
    }
    if (o.gain) {
      auto linear = linear_gain(*o.gain, o.gain_unit);
      if (!linear) {
        p.error = "audioObject " + o.name + ": gainUnit \"" + o.gain_unit + "\" is neither linear nor dB";
        return p;
      }
      gain *= *linear;
    }
    p.mute = p.mute || o.mute;
    p.importance = std::min(p.importance, o.importance.value_or(10));
  }
  p.gain = gain;
  return p;
}

}  // namespace vemra::adm
