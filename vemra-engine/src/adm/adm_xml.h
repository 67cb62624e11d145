// The parts of an ADM document (and of its chna table) that rendering needs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vemra::adm {

struct Position {
  float x = 0, y = 1, z = 0;
  bool operator==(const Position&) const = default;
};

// An exclusion box in the ADM Cartesian cube, or (polar) a range of directions.
struct Zone {
  float min_x = -1, max_x = 1, min_y = -1, max_y = 1, min_z = -1, max_z = 1;
  bool polar = false;  // given by minElevation/maxElevation/minAzimuth/maxAzimuth
  float min_elevation = -90, max_elevation = 90, min_azimuth = -180, max_azimuth = 180;
  bool operator==(const Zone&) const = default;
};

// A time as written, exactly: num / den seconds (den > 0).
struct ExactTime {
  int64_t num = 0;
  int64_t den = 1;
  bool operator==(const ExactTime&) const = default;
};

// Limits of a DirectSpeakers coordinate (position elements with bound="min" or "max").
struct Bound {
  std::optional<float> min, max;
  bool operator==(const Bound&) const = default;
};

// One audioBlockFormat.
struct AdmBlock {
  std::optional<double> rtime;
  std::optional<double> duration;
  std::optional<double> interpolation_length;
  // The same three exactly, when their text has a plain decimal or sample-count form.
  std::optional<ExactTime> rtime_exact, duration_exact, interpolation_length_exact;
  std::vector<Zone> zones;
  std::optional<Position> position;
  std::optional<float> gain;
  std::string gain_unit;  // gainUnit as written: empty or "linear", or "dB"
  std::optional<float> channel_lock_max_distance;
  std::optional<float> divergence;
  std::optional<float> divergence_azimuth_range;
  std::optional<std::string> speaker_label;  // first speakerLabel of the block
  bool jump_position = false;
  bool channel_lock = false;
  // Polar angles given so far; a direction needs both, the missing one counts as 0.
  std::optional<float> azimuth;
  std::optional<float> elevation;
  // What the standard object renderer reads besides the above.
  std::optional<float> distance;
  std::optional<float> width, height, depth, diffuse;
  std::optional<float> divergence_position_range;
  bool cartesian = false;
  bool screen_ref = false;
  std::string screen_edge_lock_horizontal, screen_edge_lock_vertical;
  std::optional<int> importance;  // 0..10; absent (10) when missing or not such a whole number
  Bound azimuth_bound, elevation_bound, distance_bound, x_bound, y_bound, z_bound;
};

struct ChannelFormat {
  std::string name;
  std::string type_definition;  // "Objects", "DirectSpeakers", ... (from typeLabel when only that is given)
  std::vector<AdmBlock> blocks;
  std::optional<Position> position;  // of the first block
  std::optional<float> gain;         // of the first block
  std::optional<float> low_pass, high_pass;  // frequency elements, Hz
};

// positionOffset of an audioObject: the coordinates it gives (degrees and distance, or X/Y/Z).
// A value that is not a number is kept as NaN so that rendering can refuse it by name.
struct PositionOffset {
  std::optional<float> azimuth, elevation, distance, x, y, z;
  bool polar() const { return azimuth || elevation || distance; }
  bool cartesian() const { return x || y || z; }
  bool operator==(const PositionOffset&) const = default;
};

// The object-level data of one audioObject that applies to every block of its channels.
struct AdmObject {
  std::string name;
  std::optional<float> gain;  // as written; see gain_unit
  std::string gain_unit;      // empty or "linear", or "dB"
  bool mute = false;
  PositionOffset position_offset;
  std::optional<int> importance;       // 0..10; absent when missing or not such a whole number
  std::vector<std::string> object_refs;  // audioObjectIDRef: objects this one contains
  // start/duration attributes: where the object's blocks sit in the file. A written time that
  // does not parse is kept as its text so rendering can refuse it by name.
  std::optional<ExactTime> start, duration;
  std::string unreadable_time;
};

// audioProgrammeReferenceScreen: the screen the programme was mixed for. Coordinates not written
// keep BS.2076's defaults (the 58-degree-wide 1.78 screen straight ahead at distance 1).
struct ReferenceScreen {
  float aspect_ratio = 1.78f;
  bool cartesian = false;  // centre given by X/Y/Z and width by X
  float azimuth = 0, elevation = 0, distance = 1;
  float x = 0, y = 1, z = 0;
  std::optional<float> width_azimuth, width_x;
  bool operator==(const ReferenceScreen&) const = default;
};

struct AdmXmlIndex {
  std::unordered_map<std::string, ChannelFormat> channel_formats;
  std::unordered_map<std::string, std::string> packs;       // pack ID -> pack name
  std::unordered_map<std::string, std::string> tracks;      // track or stream ID -> channel format ID
  std::unordered_map<std::string, std::string> uid_objects; // ATU_ UID -> object name
  std::unordered_map<std::string, std::string> uid_object_ids;  // ATU_ UID -> audioObjectID
  std::unordered_map<std::string, AdmObject> objects;           // audioObjectID -> its data
  std::optional<ReferenceScreen> reference_screen;  // of the first audioProgramme
  std::string version;  // audioFormatExtended version, e.g. "ITU-R_BS.2076-2"
};

// One audioID record of a chna chunk.
struct ChnaEntry {
  std::string uid;
  std::string track_ref;
  std::string pack_ref;
  uint32_t track_index = 0;  // 1-based
};

using AxmlResult = std::variant<AdmXmlIndex, std::string>;

// Parses an ADM document (UTF-8). Errors: "ADM XML parse error: ..." and
// "ADM XML text decode error: ...".
AxmlResult parse_axml(std::string_view document);

// ADM time "hh:mm:ss.fffff" or the sample form "hh:mm:ss.countSrate"; seconds, at most 100 hours.
std::optional<double> parse_adm_time(std::string_view text);
// The same as an exact fraction; nothing for texts parse_adm_time refuses or whose digits do
// not fit a 64-bit fraction.
std::optional<ExactTime> parse_adm_time_exact(std::string_view text);
// num/den divided by their greatest common divisor (den > 0).
std::pair<__int128, __int128> lowest_terms(__int128 num, __int128 den);
// An unsigned decimal "12.345" as an exact fraction.
std::optional<ExactTime> parse_decimal_exact(std::string_view text);

// A fixed-width ASCII field: up to the first NUL, UTF-8 with replacement, trimmed.
std::string clean_fixed(const uint8_t* field, size_t width);

// The text after the last ':' of a qualified name.
std::string_view local_name(std::string_view name);

// Reads audioID records while fewer than numUIDs are read and a whole record remains.
// The body must hold at least the 4-byte header.
std::vector<ChnaEntry> decode_chna(const uint8_t* body, size_t size);

// Decimal number of a trimmed text (an optional leading '+' allowed); nothing when unparsable.
std::optional<double> parse_number(std::string_view text);

}  // namespace vemra::adm
