#include "vemra-engine/src/adm/adm_xml.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <climits>
#include <limits>
#include <cstring>
#include <memory>
#include <mutex>
#include <tuple>

#include <libxml/xmlreader.h>

namespace vemra::adm {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = in[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
      for (size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(in[i + k]) & 0x3F);
      ok = !(len == 2 && cp < 0x80) && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
           !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> parse_adm_time(std::string_view text) {
  text = trim(text);
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    size_t colon = text.find(':');
    if (i < 2) {
      if (colon == std::string_view::npos) return std::nullopt;
      parts[i] = text.substr(0, colon);
      text.remove_prefix(colon + 1);
    } else {
      if (colon != std::string_view::npos) return std::nullopt;
      parts[i] = text;
    }
  }
  auto hours = parse_number(parts[0]);
  auto minutes = parse_number(parts[1]);
  if (!hours || !minutes || *hours < 0 || *minutes < 0) return std::nullopt;
  std::string_view sec = parts[2];
  if (sec.empty()) return std::nullopt;
  double seconds = 0;
  if (size_t s = sec.find('S'); s != std::string_view::npos) {
    std::string_view before = sec.substr(0, s);
    size_t dot = before.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto whole = parse_number(before.substr(0, dot));
    auto count = parse_number(before.substr(dot + 1));
    auto rate = parse_number(sec.substr(s + 1));
    if (!whole || !count || !rate || *whole < 0 || *count < 0 || !(*rate > 0)) return std::nullopt;
    seconds = *whole + *count / *rate;
  } else {
    auto v = parse_number(sec);
    if (!v || *v < 0) return std::nullopt;
    seconds = *v;
  }
  double total = *hours * 3600.0 + *minutes * 60.0 + seconds;
  if (!std::isfinite(total) || total < 0 || total > 360000.0) return std::nullopt;
  return total;
}

std::pair<__int128, __int128> lowest_terms(__int128 num, __int128 den) {
  __int128 a = num < 0 ? -num : num, b = den;
  while (b != 0) {
    const __int128 t = a % b;
    a = b;
    b = t;
  }
  if (a == 0) a = 1;
  return {num / a, den / a};
}

namespace {

constexpr int64_t kExactLimit = int64_t(1) << 52;  // num and den stay exact as doubles

std::optional<ExactTime> reduced(__int128 num, __int128 den) {
  if (den <= 0 || num < 0) return std::nullopt;
  std::tie(num, den) = lowest_terms(num, den);
  if (num >= kExactLimit || den >= kExactLimit) return std::nullopt;
  return ExactTime{int64_t(num), int64_t(den)};
}

std::optional<int64_t> digits_value(std::string_view d) {
  if (d.empty() || d.size() > 15) return std::nullopt;
  int64_t v = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<ExactTime> parse_decimal_exact(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() && frac.empty()) return std::nullopt;
  auto w = whole.empty() ? std::optional<int64_t>(0) : digits_value(whole);
  auto f = frac.empty() ? std::optional<int64_t>(0) : digits_value(frac);
  if (!w || !f) return std::nullopt;
  int64_t den = 1;
  for (size_t i = 0; i < frac.size(); ++i) den *= 10;
  return reduced(__int128(*w) * den + *f, den);
}

std::optional<ExactTime> parse_adm_time_exact(std::string_view text) {
  if (!parse_adm_time(text)) return std::nullopt;
  text = trim(text);
  const size_t c1 = text.find(':'), c2 = text.find(':', c1 + 1);
  auto hours = digits_value(text.substr(0, c1));
  auto minutes = digits_value(text.substr(c1 + 1, c2 - c1 - 1));
  if (!hours || !minutes) return std::nullopt;
  const std::string_view sec = text.substr(c2 + 1);
  std::optional<ExactTime> seconds;
  if (size_t s = sec.find('S'); s != std::string_view::npos) {
    const std::string_view before = sec.substr(0, s);
    const size_t dot = before.find('.');
    auto whole = digits_value(before.substr(0, dot));
    auto count = digits_value(before.substr(dot + 1));
    auto rate = digits_value(sec.substr(s + 1));
    if (!whole || !count || !rate || *rate == 0) return std::nullopt;
    seconds = reduced(__int128(*whole) * *rate + *count, *rate);
  } else {
    seconds = parse_decimal_exact(sec);
  }
  if (!seconds) return std::nullopt;
  return reduced(__int128(*hours * 3600 + *minutes * 60) * seconds->den + seconds->num, seconds->den);
}

std::string clean_fixed(const uint8_t* field, size_t width) {
  const auto* chars = reinterpret_cast<const char*>(field);
  size_t n = std::find(chars, chars + width, '\0') - chars;
  std::string text = utf8_lossy(std::string_view(chars, n));
  return std::string(trim(text));
}

std::string_view local_name(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::vector<ChnaEntry> decode_chna(const uint8_t* body, size_t size) {
  std::vector<ChnaEntry> entries;
  if (size < 4) return entries;
  const size_t num_uids = size_t(body[2]) | size_t(body[3]) << 8;
  constexpr size_t kRecord = 40;
  size_t offset = 4;
  while (entries.size() < num_uids && size - offset >= kRecord) {
    const uint8_t* r = body + offset;
    ChnaEntry e;
    e.track_index = uint32_t(r[0]) | uint32_t(r[1]) << 8;
    e.uid = clean_fixed(r + 2, 12);
    e.track_ref = clean_fixed(r + 14, 14);
    e.pack_ref = clean_fixed(r + 28, 11);
    entries.push_back(std::move(e));
    offset += kRecord;
  }
  return entries;
}

namespace {

enum class Tag {
  Other,
  ChannelFormat,
  BlockFormat,
  Position,
  Gain,
  JumpPosition,
  ChannelLock,
  ObjectDivergence,
  Zone,
  PackFormat,
  Object,
  TrackFormat,
  StreamFormat,
  ChannelFormatRef,
  StreamFormatRef,
  SpeakerLabel,
  Width,
  Height,
  Depth,
  Diffuse,
  Cartesian,
  ScreenRef,
  Importance,
  PositionOffset,
  Mute,
  ObjectRef,
  Programme,
  ReferenceScreen,
  ScreenCentre,
  ScreenWidth,
  FormatExtended,
  Frequency,
};

struct ReaderDeleter {
  void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};
using Reader = std::unique_ptr<xmlTextReader, ReaderDeleter>;

// Element and attribute names interned in the reader's dictionary: the reader hands out
// the same pointers, so matching a node is one pointer comparison.
struct Names {
  struct Entry {
    const xmlChar* name;
    Tag tag;
  };
  std::vector<Entry> tags;
  const xmlChar* coordinate;
  const xmlChar* name;
  const xmlChar* bound;
  const xmlChar* rtime;
  const xmlChar* duration;
  const xmlChar* screen_edge_lock;

  explicit Names(xmlTextReader* r) {
    static const std::pair<const char*, Tag> kTags[] = {
        {"audioChannelFormat", Tag::ChannelFormat},
        {"audioBlockFormat", Tag::BlockFormat},
        {"position", Tag::Position},
        {"gain", Tag::Gain},
        {"jumpPosition", Tag::JumpPosition},
        {"channelLock", Tag::ChannelLock},
        {"objectDivergence", Tag::ObjectDivergence},
        {"zone", Tag::Zone},
        {"audioPackFormat", Tag::PackFormat},
        {"audioObject", Tag::Object},
        {"audioTrackFormat", Tag::TrackFormat},
        {"audioStreamFormat", Tag::StreamFormat},
        {"audioChannelFormatIDRef", Tag::ChannelFormatRef},
        {"audioStreamFormatIDRef", Tag::StreamFormatRef},
        {"speakerLabel", Tag::SpeakerLabel},
        {"width", Tag::Width},
        {"height", Tag::Height},
        {"depth", Tag::Depth},
        {"diffuse", Tag::Diffuse},
        {"cartesian", Tag::Cartesian},
        {"screenRef", Tag::ScreenRef},
        {"importance", Tag::Importance},
        {"positionOffset", Tag::PositionOffset},
        {"mute", Tag::Mute},
        {"audioObjectIDRef", Tag::ObjectRef},
        {"audioProgramme", Tag::Programme},
        {"audioProgrammeReferenceScreen", Tag::ReferenceScreen},
        {"screenCentrePosition", Tag::ScreenCentre},
        {"screenWidth", Tag::ScreenWidth},
        {"audioFormatExtended", Tag::FormatExtended},
        {"frequency", Tag::Frequency},
    };
    for (auto& [text, tag] : kTags) tags.push_back({intern(r, text), tag});
    coordinate = intern(r, "coordinate");
    name = intern(r, "name");
    bound = intern(r, "bound");
    rtime = intern(r, "rtime");
    duration = intern(r, "duration");
    screen_edge_lock = intern(r, "screenEdgeLock");
  }

  static const xmlChar* intern(xmlTextReader* r, const char* s) { return xmlTextReaderConstString(r, BAD_CAST s); }

  Tag classify(const xmlChar* local) {
    for (const auto& e : tags)
      if (e.name == local) return e.tag;
    for (const xmlChar* o : others)
      if (o == local) return Tag::Other;
    // An undeclared prefix leaves "p:name" as the local name: match the part after the last ':'.
    const char* s = reinterpret_cast<const char*>(local);
    if (s && std::strchr(s, ':')) {
      std::string_view tail = local_name(s);
      for (const auto& e : tags)
        if (tail == reinterpret_cast<const char*>(e.name)) return e.tag;
    }
    // Remember a few names that match nothing: the same handful repeat in every block.
    if (others.size() < 32) others.push_back(local);
    return Tag::Other;
  }
  std::vector<const xmlChar*> others;
};

bool same_name(const xmlChar* interned, const xmlChar* local) {
  if (interned == local) return true;
  const char* s = reinterpret_cast<const char*>(local);
  if (!s || !std::strchr(s, ':')) return false;
  return local_name(s) == reinterpret_cast<const char*>(interned);
}

struct OpenRef {
  std::string id;
  std::optional<std::string> first_text;  // first non-empty text inside the element
  std::optional<std::string> child_ref;   // text of the child that names the reference
  const std::string* reference() const {
    if (child_ref) return &*child_ref;
    return first_text ? &*first_text : nullptr;
  }
};

struct OpenObject {
  std::string id;
  AdmObject data;
  std::vector<std::string> refs;
};

// A whole number 0..10, as importance must be; anything else leaves the default.
std::optional<int> parse_importance(std::string_view text) {
  auto v = parse_number(text);
  if (!v || *v < 0 || *v > 10 || *v != std::floor(*v)) return std::nullopt;
  return int(*v);
}

class AxmlParser {
 public:
  explicit AxmlParser(xmlTextReader* reader) : r_(reader), names_(reader) {}

  // Attribute value by local name, or nothing.
  std::optional<std::string> attr(const char* local) { return attr(Names::intern(r_, local)); }
  std::optional<std::string> attr(const xmlChar* local) {
    std::optional<std::string> value;
    if (xmlTextReaderMoveToFirstAttribute(r_) == 1) {
      do {
        if (same_name(local, xmlTextReaderConstLocalName(r_))) {
          const xmlChar* v = xmlTextReaderConstValue(r_);
          value = v ? reinterpret_cast<const char*>(v) : "";
          break;
        }
      } while (xmlTextReaderMoveToNextAttribute(r_) == 1);
      xmlTextReaderMoveToElement(r_);
    }
    return value;
  }

  std::optional<std::string> run() {
    int ret;
    while ((ret = xmlTextReaderRead(r_)) == 1) {
      switch (xmlTextReaderNodeType(r_)) {
        case XML_READER_TYPE_ELEMENT: {
          Tag tag = names_.classify(xmlTextReaderConstLocalName(r_));
          if (xmlTextReaderIsEmptyElement(r_)) {
            empty(tag);
          } else {
            start(tag);
          }
          break;
        }
        case XML_READER_TYPE_END_ELEMENT:
          end(names_.classify(xmlTextReaderConstLocalName(r_)));
          break;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
          if (wants_text()) {
            const xmlChar* v = xmlTextReaderConstValue(r_);
            if (v) text(trim(reinterpret_cast<const char*>(v)));
          }
          break;
        case XML_READER_TYPE_ENTITY_REFERENCE: {
          const xmlChar* n = xmlTextReaderConstName(r_);
          return "ADM XML text decode error: unresolved entity reference &" +
                 std::string(n ? reinterpret_cast<const char*>(n) : "") + ";";
        }
        default:
          break;
      }
    }
    if (ret < 0) return "ADM XML parse error: " + (error_.empty() ? std::string("malformed document") : error_);
    finish();
    return std::nullopt;
  }

  AdmXmlIndex take() { return std::move(index_); }

  static void on_error(void* self, xmlErrorPtr err) {
    auto* p = static_cast<AxmlParser*>(self);
    if (!err || err->level < XML_ERR_ERROR || !err->message) return;
    if (err->level == XML_ERR_FATAL || p->error_.empty()) {
      std::string msg = err->message;
      while (!msg.empty() && is_space(msg.back())) msg.pop_back();
      p->error_ = msg + " at line " + std::to_string(err->line);
    }
  }

 private:
  AdmBlock* last_block() {
    if (!channel_ || channel_->blocks.empty()) return nullptr;
    return &channel_->blocks.back();
  }

  static std::optional<float> number_attr(std::optional<std::string> v) {
    if (!v) return std::nullopt;
    auto n = parse_number(*v);
    if (!n) return std::nullopt;
    return float(*n);
  }

  void start_zone() {
    AdmBlock* block = last_block();
    if (!block) return;
    Zone z;
    auto read = [&](const char* key, float fallback) { return number_attr(attr(key)).value_or(fallback); };
    z.min_x = read("minX", -1);
    z.max_x = read("maxX", 1);
    z.min_y = read("minY", -1);
    z.max_y = read("maxY", 1);
    z.min_z = read("minZ", -1);
    z.max_z = read("maxZ", 1);
    if (attr("minElevation") || attr("maxElevation") || attr("minAzimuth") || attr("maxAzimuth")) {
      z.polar = true;
      z.min_elevation = read("minElevation", -90);
      z.max_elevation = read("maxElevation", 90);
      z.min_azimuth = read("minAzimuth", -180);
      z.max_azimuth = read("maxAzimuth", 180);
    }
    block->zones.push_back(z);
  }

  // One pass over the attributes of a position element: it is the most frequent element.
  void start_position() {
    std::optional<std::string> coordinate, name, edge_lock, bound;
    if (xmlTextReaderMoveToFirstAttribute(r_) == 1) {
      do {
        const xmlChar* local = xmlTextReaderConstLocalName(r_);
        auto value = [&] {
          const xmlChar* v = xmlTextReaderConstValue(r_);
          return std::string(v ? reinterpret_cast<const char*>(v) : "");
        };
        if (same_name(names_.coordinate, local) && !coordinate) coordinate = value();
        else if (same_name(names_.name, local) && !name) name = value();
        else if (same_name(names_.bound, local)) bound = value();
        else if (same_name(names_.screen_edge_lock, local)) edge_lock = value();
      } while (xmlTextReaderMoveToNextAttribute(r_) == 1);
      xmlTextReaderMoveToElement(r_);
    }
    coordinate_.reset();
    bound_.reset();
    std::optional<std::string> axis = coordinate ? std::move(coordinate) : std::move(name);
    if (axis)
      std::transform(axis->begin(), axis->end(), axis->begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // A bounded position is a tolerance around the real one, not the position itself.
    if (bound) {
      if (axis && (*bound == "min" || *bound == "max")) bound_ = std::make_pair(*axis, *bound == "max");
      return;
    }
    coordinate_ = std::move(axis);
    // Azimuth and X lock to the left or right edge, elevation and Z to the top or bottom.
    if (edge_lock && coordinate_) {
      if (AdmBlock* b = last_block()) {
        if (*coordinate_ == "azimuth" || *coordinate_ == "x") b->screen_edge_lock_horizontal = *edge_lock;
        else if (*coordinate_ == "elevation" || *coordinate_ == "z") b->screen_edge_lock_vertical = *edge_lock;
      }
    }
  }

  void start(Tag tag) {
    text_owner_ = tag;
    switch (tag) {
      case Tag::ChannelFormat: {
        channel_.emplace();
        channel_id_ = attr("audioChannelFormatID").value_or("");
        channel_->name = attr("audioChannelFormatName").value_or(channel_id_);
        channel_->type_definition = attr("typeDefinition").value_or("");
        if (channel_->type_definition.empty()) {
          // The type label is also the first four digits of the ID: AC_yyyyxxxx.
          std::string label = attr("typeLabel").value_or("");
          if (label.empty() && channel_id_.size() >= 7 && channel_id_.compare(0, 3, "AC_") == 0) label = channel_id_.substr(3, 4);
          if (label == "0001") channel_->type_definition = "DirectSpeakers";
          else if (label == "0003") channel_->type_definition = "Objects";
        }
        break;
      }
      case Tag::BlockFormat:
        if (channel_) {
          AdmBlock& b = channel_->blocks.emplace_back();
          if (auto t = attr(names_.rtime)) {
            b.rtime = parse_adm_time(*t);
            b.rtime_exact = parse_adm_time_exact(*t);
          }
          if (auto t = attr(names_.duration)) {
            b.duration = parse_adm_time(*t);
            b.duration_exact = parse_adm_time_exact(*t);
          }
        }
        break;
      case Tag::Position:
        start_position();
        break;
      case Tag::Gain:
        in_gain_ = true;
        if (auto unit = attr("gainUnit")) {
          if (AdmBlock* b = last_block()) b->gain_unit = *unit;
          else if (object_ && !channel_) object_->data.gain_unit = *unit;
        }
        break;
      case Tag::JumpPosition:
        in_jump_ = true;
        if (AdmBlock* b = last_block()) {
          if (auto v = attr("interpolationLength"); v && parse_number(*v)) {
            b->interpolation_length = *parse_number(*v);
            b->interpolation_length_exact = parse_decimal_exact(*v);
          }
        }
        break;
      case Tag::ChannelLock:
        in_lock_ = true;
        if (AdmBlock* b = last_block()) b->channel_lock_max_distance = number_attr(attr("maxDistance"));
        break;
      case Tag::ObjectDivergence:
        in_divergence_ = true;
        if (AdmBlock* b = last_block()) {
          b->divergence_azimuth_range = number_attr(attr("azimuthRange"));
          b->divergence_position_range = number_attr(attr("positionRange"));
        }
        break;
      case Tag::Zone:
        start_zone();
        break;
      case Tag::PackFormat:
        if (auto id = attr("audioPackFormatID"); id && !id->empty())
          index_.packs[*id] = attr("audioPackFormatName").value_or(*id);
        break;
      case Tag::Object: {
        object_.emplace();
        object_->id = attr("audioObjectID").value_or("");
        object_->data.name = attr("audioObjectName").value_or(object_->id);
        if (auto v = attr("importance")) object_->data.importance = parse_importance(*v);
        for (auto [name, field] : {std::pair{"start", &AdmObject::start}, std::pair{"duration", &AdmObject::duration}}) {
          auto v = attr(name);
          if (!v) continue;
          object_->data.*field = parse_adm_time_exact(*v);
          if (!(object_->data.*field)) object_->data.unreadable_time = std::string(name) + " \"" + std::string(*v) + "\"";
        }
        break;
      }
      case Tag::PositionOffset:
        offset_coordinate_.reset();
        if (object_ && !channel_) offset_coordinate_ = attr(names_.coordinate);
        if (offset_coordinate_)
          std::transform(offset_coordinate_->begin(), offset_coordinate_->end(), offset_coordinate_->begin(),
                         [](unsigned char c) { return char(std::tolower(c)); });
        break;
      case Tag::Programme:
        in_first_programme_ = ++programmes_ == 1;
        break;
      case Tag::ReferenceScreen:
      case Tag::ScreenCentre:
      case Tag::ScreenWidth:
        reference_screen(tag);
        break;
      case Tag::FormatExtended:
        if (index_.version.empty()) index_.version = attr("version").value_or("");
        break;
      case Tag::Frequency:
        frequency_kind_ = attr("typeDefinition").value_or("");
        break;
      case Tag::TrackFormat:
        track_.emplace();
        track_->id = attr("audioTrackFormatID").value_or("");
        break;
      case Tag::StreamFormat:
        stream_.emplace();
        stream_->id = attr("audioStreamFormatID").value_or("");
        break;
      default:
        break;
    }
  }

  void end(Tag tag) {
    text_owner_ = Tag::Other;
    switch (tag) {
      case Tag::Gain: in_gain_ = false; break;
      case Tag::JumpPosition: in_jump_ = false; break;
      case Tag::ChannelLock: in_lock_ = false; break;
      case Tag::ObjectDivergence: in_divergence_ = false; break;
      case Tag::Position: coordinate_.reset(); bound_.reset(); break;
      case Tag::PositionOffset: offset_coordinate_.reset(); break;
      case Tag::Programme: in_first_programme_ = false; break;
      case Tag::Object:
        if (object_) {
          for (auto& ref : object_->refs)
            if (ref.size() > 3 && ref.compare(0, 4, "ATU_") == 0) {
              index_.uid_objects[ref] = object_->data.name;
              if (!object_->id.empty()) index_.uid_object_ids[ref] = object_->id;
            }
          if (!object_->id.empty()) index_.objects[object_->id] = std::move(object_->data);
          object_.reset();
        }
        break;
      case Tag::StreamFormat:
        if (stream_) {
          if (auto* ref = stream_->reference()) index_.tracks[stream_->id] = *ref;
          stream_.reset();
        }
        break;
      case Tag::TrackFormat:
        if (track_) {
          const std::string* ref = track_->reference();
          if (!track_->id.empty() && ref) {
            auto it = index_.tracks.find(*ref);
            index_.tracks[track_->id] = it != index_.tracks.end() ? it->second : *ref;
          }
          track_.reset();
        }
        break;
      case Tag::ChannelFormat:
        if (channel_) {
          if (!channel_->blocks.empty()) {
            channel_->position = channel_->blocks.front().position;
            channel_->gain = channel_->blocks.front().gain;
          }
          if (!channel_id_.empty()) index_.channel_formats[channel_id_] = std::move(*channel_);
          channel_.reset();
        }
        break;
      default:
        break;
    }
  }

  bool wants_text() const {
    return coordinate_ || bound_ || offset_coordinate_ || block_value_tag() || (text_owner_ == Tag::Frequency && channel_) || in_gain_ || in_jump_ || in_lock_ || in_divergence_ || track_ || stream_ || object_ ||
           (text_owner_ == Tag::SpeakerLabel && channel_);
  }

  bool block_value_tag() const {
    switch (text_owner_) {
      case Tag::Width: case Tag::Height: case Tag::Depth: case Tag::Diffuse: case Tag::Cartesian: case Tag::ScreenRef:
      case Tag::Importance:
        return channel_.has_value();
      default:
        return false;
    }
  }

  void set_block_value(AdmBlock& b, std::string_view t) {
    const bool flag = t == "1" || t == "true";
    switch (text_owner_) {
      case Tag::Cartesian: b.cartesian = flag; return;
      case Tag::ScreenRef: b.screen_ref = flag; return;
      case Tag::Importance: b.importance = parse_importance(t); return;
      default: break;
    }
    auto v = parse_number(t);
    if (!v) return;
    if (text_owner_ == Tag::Width) b.width = float(*v);
    else if (text_owner_ == Tag::Height) b.height = float(*v);
    else if (text_owner_ == Tag::Depth) b.depth = float(*v);
    else if (text_owner_ == Tag::Diffuse) b.diffuse = float(*v);
  }

  void set_position(AdmBlock& b, const std::string& axis, float v) {
    Position p = b.position.value_or(Position{});
    if (axis == "x") p.x = v;
    else if (axis == "y") p.y = v;
    else if (axis == "z") p.z = v;
    else if (axis == "azimuth" || axis == "elevation") {
      (axis == "azimuth" ? b.azimuth : b.elevation) = v;
      double az = b.azimuth.value_or(0) * kPi / 180.0;
      double el = b.elevation.value_or(0) * kPi / 180.0;
      p.x = float(-std::sin(az) * std::cos(el));
      p.y = float(std::cos(az) * std::cos(el));
      p.z = float(std::sin(el));
    } else {
      // Distance and other coordinates do not move the source in the default renderer.
      if (axis == "distance") b.distance = v;
      return;
    }
    b.position = p;
  }

  void text(std::string_view t) {
    if (t.empty()) return;
    AdmBlock* block = last_block();
    if (coordinate_ && block) {
      set_position(*block, *coordinate_, float(parse_number(t).value_or(0)));
      return;
    }
    if (bound_ && block) {
      set_bound(*block, t);
      return;
    }
    if (text_owner_ == Tag::Frequency && channel_) {
      if (auto v = parse_number(t)) {
        if (frequency_kind_ == "lowPass") channel_->low_pass = float(*v);
        else if (frequency_kind_ == "highPass") channel_->high_pass = float(*v);
      }
      return;
    }
    if (block && block_value_tag()) {
      set_block_value(*block, t);
      return;
    }
    if (text_owner_ == Tag::SpeakerLabel && block) {
      if (!block->speaker_label) block->speaker_label = std::string(t);
      return;
    }
    if (in_gain_ && block) {
      if (auto v = parse_number(t)) block->gain = float(*v);
      return;
    }
    if (in_jump_ && block) {
      if (t == "1") block->jump_position = true;
      return;
    }
    if (in_lock_ && block) {
      if (t == "1") block->channel_lock = true;
      return;
    }
    if (in_divergence_ && block) {
      if (auto v = parse_number(t)) block->divergence = std::clamp(float(*v), 0.0f, 1.0f);
      return;
    }
    if (object_ && !channel_ && object_value(t)) return;
    if (track_ && take_ref(*track_, Tag::StreamFormatRef, t)) return;
    if (stream_ && take_ref(*stream_, Tag::ChannelFormatRef, t)) return;
    if (object_) object_->refs.emplace_back(t);
  }

  void set_bound(AdmBlock& b, std::string_view t) {
    auto v = parse_number(t);
    if (!v) return;
    const std::string& axis = bound_->first;
    Bound* target = axis == "azimuth" ? &b.azimuth_bound : axis == "elevation" ? &b.elevation_bound
                    : axis == "distance" ? &b.distance_bound : axis == "x" ? &b.x_bound
                    : axis == "y" ? &b.y_bound : axis == "z" ? &b.z_bound : nullptr;
    if (target) (bound_->second ? target->max : target->min) = float(*v);
  }

  // Object-level elements: gain, mute, positionOffset and the objects it contains.
  bool object_value(std::string_view t) {
    AdmObject& o = object_->data;
    if (offset_coordinate_) {
      // Not a number: kept as NaN, which rendering refuses by name rather than moving by 0.
      const float v = float(parse_number(t).value_or(std::numeric_limits<double>::quiet_NaN()));
      const std::string& c = *offset_coordinate_;
      PositionOffset& p = o.position_offset;
      if (c == "azimuth") p.azimuth = v;
      else if (c == "elevation") p.elevation = v;
      else if (c == "distance") p.distance = v;
      else if (c == "x") p.x = v;
      else if (c == "y") p.y = v;
      else if (c == "z") p.z = v;
      return true;
    }
    if (in_gain_) {
      if (auto v = parse_number(t)) o.gain = float(*v);
      return true;
    }
    if (text_owner_ == Tag::Mute) {
      o.mute = t == "1" || t == "true";
      return true;
    }
    if (text_owner_ == Tag::ObjectRef) {
      o.object_refs.emplace_back(t);
      return true;
    }
    return false;
  }

  // Self-closing elements carry only attributes.
  void empty(Tag tag) {
    switch (tag) {
      case Tag::Zone: start_zone(); break;
      case Tag::ReferenceScreen: case Tag::ScreenCentre: case Tag::ScreenWidth: reference_screen(tag); break;
      case Tag::FormatExtended:
        if (index_.version.empty()) index_.version = attr("version").value_or("");
        break;
      default: break;
    }
  }

  // The reference screen of the document's first programme (the one the player renders).
  void reference_screen(Tag tag) {
    if (!in_first_programme_) return;
    auto number = [&](const char* key) -> std::optional<float> {
      auto v = attr(key);
      if (!v) return std::nullopt;
      return float(parse_number(*v).value_or(std::numeric_limits<double>::quiet_NaN()));
    };
    if (tag == Tag::ReferenceScreen) {
      index_.reference_screen.emplace();
      if (auto v = number("aspectRatio")) index_.reference_screen->aspect_ratio = *v;
      return;
    }
    if (!index_.reference_screen) return;
    ReferenceScreen& s = *index_.reference_screen;
    auto either = [&](const char* upper, const char* lower) { return number(upper) ? number(upper) : number(lower); };
    if (tag == Tag::ScreenCentre) {
      if (auto v = number("azimuth")) s.azimuth = *v;
      if (auto v = number("elevation")) s.elevation = *v;
      if (auto v = number("distance")) s.distance = *v;
      const auto x = either("X", "x"), y = either("Y", "y"), z = either("Z", "z");
      if (x || y || z) {
        s.cartesian = true;
        s.x = x.value_or(0);
        s.y = y.value_or(1);
        s.z = z.value_or(0);
      }
    } else {
      s.width_azimuth = number("azimuth");
      s.width_x = either("X", "x");
    }
  }

  // The named child gives the reference whatever its place; the first text is the fallback.
  bool take_ref(OpenRef& open, Tag child, std::string_view t) {
    if (text_owner_ == child && !open.child_ref) {
      open.child_ref = std::string(t);
      if (!open.first_text) open.first_text = open.child_ref;
      return true;
    }
    if (!open.first_text) {
      open.first_text = std::string(t);
      return true;
    }
    return false;
  }

  void finish() {
    for (auto& [key, value] : index_.tracks) {
      auto it = index_.tracks.find(value);
      if (it != index_.tracks.end() && &it->second != &value) value = it->second;
    }
  }

  xmlTextReader* r_;
  Names names_;
  AdmXmlIndex index_;
  std::optional<ChannelFormat> channel_;
  std::string channel_id_;
  std::optional<OpenRef> track_;
  std::optional<OpenRef> stream_;
  std::optional<OpenObject> object_;
  std::optional<std::string> coordinate_;
  std::optional<std::string> offset_coordinate_;  // of the open positionOffset
  std::optional<std::pair<std::string, bool>> bound_;  // axis of the open bounded position; true: max
  std::string frequency_kind_;                         // typeDefinition of the open frequency element
  unsigned programmes_ = 0;
  bool in_first_programme_ = false;
  bool in_gain_ = false, in_jump_ = false, in_lock_ = false, in_divergence_ = false;
  Tag text_owner_ = Tag::Other;
  std::string error_;
};

struct MemoryInput {
  const char* data;
  size_t size;
  size_t pos = 0;
  static int read(void* ctx, char* buffer, int len) {
    auto* in = static_cast<MemoryInput*>(ctx);
    size_t n = std::min(size_t(len), in->size - in->pos);
    std::memcpy(buffer, in->data + in->pos, n);
    in->pos += n;
    return int(n);
  }
  static int close(void*) { return 0; }
};

}  // namespace

AxmlResult parse_axml(std::string_view document) {
  // libxml2's global set-up is not safe to race; plans may be built on more than one thread.
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  // No network, no DTD loading, no entity substitution: only predefined and character
  // references are resolved; libxml2's size limits stay on.
  const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_COMPACT | XML_PARSE_NOWARNING | XML_PARSE_NOERROR;
  MemoryInput input{document.data(), document.size()};
  // Documents that fit an int are read in place; larger ones are streamed in pieces.
  Reader reader(document.size() <= size_t(INT_MAX)
                    ? xmlReaderForMemory(document.data(), int(document.size()), nullptr, "UTF-8", options)
                    : xmlReaderForIO(&MemoryInput::read, &MemoryInput::close, &input, nullptr, "UTF-8", options));
  if (!reader) return std::string("ADM XML parse error: cannot create the XML reader");
  AxmlParser parser(reader.get());
  xmlTextReaderSetStructuredErrorHandler(reader.get(), &AxmlParser::on_error, &parser);
  if (auto err = parser.run()) return *err;
  return parser.take();
}

}  // namespace vemra::adm
