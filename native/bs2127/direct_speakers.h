// Gains of DirectSpeakers (bed) channels: fixed mappings for the common ITU packs, then the
// channel's own label, then its position bounds, then panning.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "native/bs2127/layout.h"
#include "native/bs2127/object_metadata.h"
#include "native/bs2127/point_source_panner.h"
#include "native/bs2127/screen.h"

namespace vemra::bs2127 {

// A coordinate with optional bounds; the bounds default to the value.
struct Bounded {
  double value = 0;
  std::optional<double> min, max;
};

struct SpeakerPolarPosition {
  Bounded azimuth, elevation, distance{1, {}, {}};
};
struct SpeakerCartesianPosition {
  Bounded x, y{1, {}, {}}, z;
};

struct DirectSpeakersBlock {
  std::vector<std::string> speaker_labels;
  std::variant<SpeakerPolarPosition, SpeakerCartesianPosition> position;
  ScreenEdgeLock screen_edge_lock;
  double gain = 1;
  std::optional<Time> rtime, duration;
};

struct DirectSpeakersContext {
  std::optional<double> low_pass, high_pass;  // the channel's frequency element, Hz
  std::string pack_id;                        // audioPackFormatID, e.g. "AP_00010005"
  double gain = 1;                            // object gain
  bool mute = false;
};

// "urn:itu:bs:2051:0:speaker:M+030" -> "M+030"; "LFE"/"LFEL" -> "LFE1", "LFER" -> "LFE2".
std::string normalise_speaker_label(const std::string& label);

// The BS.2051 layout of a common-definition ITU pack, or empty.
std::string common_pack_layout(const std::string& pack_id);

class DirectSpeakersCalculator {
 public:
  // Layouts the point-source panner cannot serve (0+2+0) still map labels, bounds and Cartesian
  // positions; a polar position that would need panning is then an error.
  static std::variant<DirectSpeakersCalculator, std::string> create(const Layout& layout,
                                                                    std::optional<Screen> reproduction_screen = default_screen());

  // One gain per layout channel (LFE included), or an error text.
  std::variant<std::vector<double>, std::string> calculate(const DirectSpeakersBlock& block,
                                                           const DirectSpeakersContext& context) const;

 private:
  DirectSpeakersCalculator(Layout layout, std::optional<PointSourcePanner> panner, std::string no_panner,
                           std::optional<ScreenEdges> edges)
      : layout_(std::move(layout)), panner_(std::move(panner)), no_panner_(std::move(no_panner)), edges_(edges) {}

  bool by_rule(const std::string& label, const std::string& input_layout, std::vector<double>& g) const;
  bool by_bounds(const DirectSpeakersBlock& block, bool lfe, std::vector<double>& g) const;
  // False when the position needs the point-source panner and the layout has none.
  bool by_panning(const DirectSpeakersBlock& block, bool lfe, std::vector<double>& g) const;

  Layout layout_;
  std::optional<PointSourcePanner> panner_;  // none for layouts it cannot pan over (0+2+0)
  std::string no_panner_;                    // why, for the error
  std::optional<ScreenEdges> edges_;
};

}  // namespace vemra::bs2127
