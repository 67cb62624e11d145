// What an audioObject, and every object that contains it, says about all blocks of its channels.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "vemra-engine/src/adm/adm_xml.h"

namespace vemra::adm {

// Objects and blocks less important than this are dropped (rendered silent). Nothing in the player
// sets another threshold yet, so the default keeps everything.
inline constexpr int kKeepEveryImportance = 0;

struct ObjectParams {
  double gain = 1;    // linear; times the gain of every containing object
  bool mute = false;  // this object or one that contains it is muted
  PositionOffset position_offset;  // of the object that holds the track
  int importance = 10;             // the lowest of this object and those containing it
  int importance_threshold = kKeepEveryImportance;
  std::optional<ReferenceScreen> reference_screen;  // the programme's
  bool bs2076_2_or_later = false;                   // the document's declared version
  std::optional<ExactTime> start, duration;         // of the object that holds the track
  std::string error;  // a value rendering cannot use, named for the user
  bool dropped() const { return importance < importance_threshold; }
};

// A gain as a linear factor: "dB" converts, an empty unit or "linear" keeps the value; any other
// unit gives nothing.
std::optional<double> linear_gain(double value, std::string_view unit);

// "ITU-R_BS.2076-2" and later revisions.
bool declares_bs2076_2_or_later(std::string_view version);

// The parameters of the object whose audioTrackUIDRef names `track_uid`; defaults when no object
// names it.
ObjectParams object_params(const AdmXmlIndex& index, const std::string& track_uid,
                           int importance_threshold = kKeepEveryImportance);

}  // namespace vemra::adm
