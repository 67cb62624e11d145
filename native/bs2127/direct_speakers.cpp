#include "native/bs2127/direct_speakers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "native/bs2127/allocentric_panner.h"
#include "native/bs2127/point_conversion.h"

namespace vemra::bs2127 {

namespace {

constexpr double kTol = 1e-5;

// One alternative of a mapping rule: targets with gains written as "NAME g" where g is
// h = sqrt(1/2), t = sqrt(1/3), T = sqrt(2/3), q = 1/2 and no letter = 1.
struct Alternative {
  std::vector<std::string> input_layouts;   // rule applies only for these input packs (empty: any)
  std::vector<std::string> output_layouts;  // ... and only for these output layouts (empty: any)
  const char* targets;
};
struct Rule {
  const char* label;
  std::vector<Alternative> alternatives;
};

const std::vector<std::string> k9103 = {"9+10+3"};
const std::vector<std::string> kTwoLfe = {"9+10+3", "3+7+0"};

// Search order matters: the first alternative whose targets all exist wins. Rules for "+" labels
// also serve the mirrored "-" label.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> table = {
      {"M+000", {{{}, {}, "M+000"}, {{}, {}, "M+030 h, M-030 h"}}},
      {"M+060", {{{}, {}, "M+060"}, {{}, {}, "M+030 T, M+110 t"}, {{}, {}, "M+030 h, M+090 h"}, {{}, {}, "M+030"}}},
      {"M+090",
       {{{}, {}, "M+090"}, {k9103, {}, "M+030 t, M+110 T"}, {{}, {}, "M+030 h, M+110 h"}, {{}, {}, "M+030 h"}}},
      {"M+110", {{{}, {}, "M+110"}, {{}, {}, "M+135"}, {{}, {}, "M+030 h"}}},
      {"M+135", {{{}, {}, "M+135"}, {{}, {}, "M+110"}, {{}, {}, "M+030 h"}}},
      {"M+180",
       {{{}, {}, "M+180"}, {{}, {}, "M+135 h, M-135 h"}, {{}, {}, "M+110 h, M-110 h"}, {{}, {}, "M+030 q, M-030 q"}}},
      {"U+000",
       {{{}, {}, "U+000"}, {{}, {}, "U+030 h, U-030 h"}, {{}, {}, "U+045 h, U-045 h"}, {{}, {}, "M+000"},
        {{}, {}, "M+030 h, M-030 h"}}},
      {"U+030", {{{}, {}, "U+030"}, {{}, {}, "U+045"}, {{}, {}, "M+030"}}},
      {"U+045", {{{}, {}, "U+045"}, {{}, {}, "U+030"}, {{}, {}, "M+030"}}},
      {"U+090",
       {{{}, {}, "U+090"}, {k9103, {}, "U+045 T, UH+180 t"}, {{}, {}, "U+030 h, U+110 h"}, {{}, {}, "U+045 h, U+135 h"},
        {{}, {}, "M+090"}, {{}, {}, "U+030 h, M+110 h"}, {{}, {}, "M+030 h, M+110 h"}, {{}, {}, "M+030 h"}}},
      {"U+110",
       {{{}, {}, "U+110"}, {{}, {}, "U+135"}, {{}, {}, "U+045 h, UH+180 h"}, {{}, {}, "M+110"}, {{}, {}, "M+135"},
        {{}, {}, "M+030 h"}}},
      {"U+135",
       {{{}, {}, "U+135"}, {{}, {}, "U+110"}, {k9103, {}, "U+045 t, UH+180 T"}, {{}, {}, "U+045 h, UH+180 h"},
        {{}, {}, "M+135"}, {{}, {}, "M+110"}, {{}, {}, "M+030 h"}}},
      {"U+180",
       {{{}, {}, "U+180"}, {{}, {}, "UH+180"}, {{}, {}, "U+135 h, U-135 h"}, {{}, {}, "U+110 h, U-110 h"},
        {{}, {}, "M+135 h, M-135 h"}, {{}, {}, "M+110 h, M-110 h"}, {{}, {}, "M+030 q, M-030 q"}}},
      {"UH+180",
       {{{}, {}, "UH+180"}, {{}, {}, "U+180"}, {{}, {}, "U+135 h, U-135 h"}, {{}, {}, "U+110 h, U-110 h"},
        {{}, {}, "M+135 h, M-135 h"}, {{}, {}, "M+110 h, M-110 h"}, {{}, {}, "M+030 q, M-030 q"}}},
      {"T+000",
       {{{}, {}, "T+000"}, {{}, {}, "U+045 q, U-045 q, U+135 q, U-135 q"}, {{}, {}, "U+030 q, U-030 q, U+110 q, U-110 q"},
        {{}, {}, "U+045 t, U-045 t, UH+180 t"}, {{}, {}, "U+045 q, U-045 q, M+135 q, M-135 q"},
        {{}, {}, "U+030 q, U-030 q, M+110 q, M-110 q"}, {{}, {}, "M+030 q, M-030 q, M+135 q, M-135 q"},
        {{}, {}, "M+030 q, M-030 q, M+110 q, M-110 q"}, {{}, {}, "M+030 q, M-030 q"}}},
      {"B+000", {{{}, {}, "B+000"}, {{}, {}, "M+000"}, {{}, {}, "M+030 h, M-030 h"}}},
      {"B+045", {{{}, {}, "B+045"}, {{}, {}, "M+030"}}},
      {"LFE1", {{kTwoLfe, kTwoLfe, "LFE1"}, {kTwoLfe, {}, "LFE1 h"}, {{}, {}, "LFE1"}}},
      {"LFE2", {{kTwoLfe, kTwoLfe, "LFE2"}, {kTwoLfe, {}, "LFE1 h"}}},
  };
  return table;
}

// Swaps '+' and '-' in a channel name, except for names on the median plane.
std::string mirrored(const std::string& name) {
  if (name.size() >= 3 && (name.ends_with("000") || name.ends_with("180"))) return name;
  std::string out = name;
  for (char& c : out) c = c == '+' ? '-' : c == '-' ? '+' : c;
  return out;
}

struct Target {
  std::string name;
  double gain;
};

std::vector<Target> parse_targets(const char* text, bool mirror) {
  std::vector<Target> out;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    std::stringstream words(item);
    std::string name, g;
    words >> name >> g;
    const double gain = g == "h" ? std::sqrt(0.5) : g == "t" ? std::sqrt(1.0 / 3) : g == "T" ? std::sqrt(2.0 / 3)
                                                       : g == "q" ? 0.5 : 1.0;
    out.push_back({mirror ? mirrored(name) : name, gain});
  }
  return out;
}

bool contains(const std::vector<std::string>& set, const std::string& v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool within(double v, const Bounded& b, double value) {
  return v > b.min.value_or(value) - kTol && v < b.max.value_or(value) + kTol;
}

}  // namespace

std::string normalise_speaker_label(const std::string& label) {
  std::string name = label;
  static const std::string prefix = "urn:itu:bs:2051:";
  if (label.starts_with(prefix)) {
    size_t i = prefix.size();
    const size_t digits = i;
    while (i < label.size() && std::isdigit(static_cast<unsigned char>(label[i]))) ++i;
    static const std::string speaker = ":speaker:";
    if (i > digits && label.compare(i, speaker.size(), speaker) == 0) name = label.substr(i + speaker.size());
  }
  if (name == "LFE" || name == "LFEL") return "LFE1";
  if (name == "LFER") return "LFE2";
  return name;
}

std::string common_pack_layout(const std::string& pack_id) {
  static const std::vector<std::pair<std::string, std::string>> packs = {
      {"ap_00010001", "0+1+0"}, {"ap_00010002", "0+2+0"}, {"ap_00010003", "0+5+0"}, {"ap_0001000c", "0+5+0"},
      {"ap_00010004", "2+5+0"}, {"ap_00010005", "4+5+0"}, {"ap_00010010", "4+5+1"}, {"ap_00010007", "3+7+0"},
      {"ap_00010008", "4+9+0"}, {"ap_00010009", "9+10+3"}, {"ap_0001000f", "0+7+0"}, {"ap_00010017", "4+7+0"},
  };
  const std::string id = lower(pack_id);
  for (const auto& [p, layout] : packs)
    if (id == p) return layout;
  return {};
}

std::variant<DirectSpeakersCalculator, std::string> DirectSpeakersCalculator::create(const Layout& layout,
                                                                                    std::optional<Screen> screen) {
  auto panner = PointSourcePanner::create(layout);
  std::optional<PointSourcePanner> usable;
  std::string no_panner;
  if (auto* e = std::get_if<std::string>(&panner)) no_panner = *e;
  else usable = std::get<PointSourcePanner>(std::move(panner));
  std::optional<ScreenEdges> edges;
  if (screen) {
    auto e = screen_edges(*screen);
    if (auto* err = std::get_if<std::string>(&e)) return "reproduction " + *err;
    edges = std::get<ScreenEdges>(e);
  }
  return DirectSpeakersCalculator(layout, std::move(usable), std::move(no_panner), edges);
}

bool DirectSpeakersCalculator::by_rule(const std::string& label, const std::string& input_layout,
                                       std::vector<double>& g) const {
  const Rule* rule = nullptr;
  bool mirror = false;
  for (const Rule& r : rules()) {
    if (label == r.label) rule = &r;
    else if (label == mirrored(r.label) && label != r.label) {
      rule = &r;
      mirror = true;
    }
    if (rule) break;
  }
  if (!rule) return false;
  for (const Alternative& alt : rule->alternatives) {
    if (!alt.input_layouts.empty() && !contains(alt.input_layouts, input_layout)) continue;
    if (!alt.output_layouts.empty() && !contains(alt.output_layouts, layout_.name)) continue;
    const auto targets = parse_targets(alt.targets, mirror);
    if (!std::all_of(targets.begin(), targets.end(), [&](const Target& t) { return layout_.has(t.name); })) continue;
    for (const Target& t : targets) g[*layout_.index_of(t.name)] = t.gain;
    return true;
  }
  return false;
}

bool DirectSpeakersCalculator::by_bounds(const DirectSpeakersBlock& block, bool lfe, std::vector<double>& g) const {
  const ScreenEdgeLock& lock = block.screen_edge_lock;
  std::vector<size_t> inside;
  std::vector<double> dist(layout_.channels.size(), 0.0);
  if (const auto* polar = std::get_if<SpeakerPolarPosition>(&block.position)) {
    double az = polar->azimuth.value, el = polar->elevation.value;
    if (edges_) {
      if (lock.horizontal == "left") az = edges_->left;
      if (lock.horizontal == "right") az = edges_->right;
      if (lock.vertical == "top") el = edges_->top;
      if (lock.vertical == "bottom") el = edges_->bottom;
    }
    const Vec3 p = cart(az, el, polar->distance.value);
    for (size_t c = 0; c < layout_.channels.size(); ++c) {
      const Loudspeaker& s = layout_.channels[c];
      if (s.is_lfe != lfe) continue;
      const bool az_ok = inside_angle_range(s.real_az, polar->azimuth.min.value_or(az), polar->azimuth.max.value_or(az), kTol) ||
                         std::abs(s.real_el) >= 90 - kTol;
      if (az_ok && within(s.real_el, polar->elevation, el) && within(1.0, polar->distance, polar->distance.value)) {
        inside.push_back(c);
        dist[c] = norm(p - cart(s.real_az, s.real_el, 1));
      }
    }
  } else {
    const auto& cube = std::get<SpeakerCartesianPosition>(block.position);
    Vec3 p{cube.x.value, cube.y.value, cube.z.value};
    if (edges_ && lock.present()) {
      Polar q = polar_from_cube(p);
      if (lock.horizontal == "left") q.az = edges_->left;
      if (lock.horizontal == "right") q.az = edges_->right;
      if (lock.vertical == "top") q.el = edges_->top;
      if (lock.vertical == "bottom") q.el = edges_->bottom;
      if (layout_.has("U+045")) q = compensate_position(q);
      p = cube_from_polar(q.az, q.el, q.dist);
    }
    for (size_t c = 0; c < layout_.channels.size(); ++c) {
      const Loudspeaker& s = layout_.channels[c];
      if (s.is_lfe != lfe) continue;
      if (within(s.cube.x, cube.x, p.x) && within(s.cube.y, cube.y, p.y) && within(s.cube.z, cube.z, p.z)) {
        inside.push_back(c);
        dist[c] = norm(p - s.cube);
      }
    }
  }
  if (inside.empty()) return false;
  double best = dist[inside[0]];
  for (size_t c : inside) best = std::min(best, dist[c]);
  const auto nearest = std::count_if(inside.begin(), inside.end(), [&](size_t c) { return dist[c] < best + kTol; });
  if (nearest != 1) return false;
  for (size_t c : inside)
    if (dist[c] < best + kTol) g[c] = 1.0;
  return true;
}

bool DirectSpeakersCalculator::by_panning(const DirectSpeakersBlock& block, bool lfe, std::vector<double>& g) const {
  if (lfe) {
    if (auto i = layout_.index_of("LFE1")) g[*i] = 1.0;
    return true;
  }
  const auto idx = layout_.non_lfe_indices();
  std::vector<double> pg(idx.size(), 0.0);
  if (const auto* polar = std::get_if<SpeakerPolarPosition>(&block.position)) {
    if (!panner_) return false;
    panner_->gains(cart(polar->azimuth.value, polar->elevation.value, 1.0), pg);
  } else {
    const auto& c = std::get<SpeakerCartesianPosition>(block.position);
    std::vector<Vec3> cubes;
    for (size_t i : idx) cubes.push_back(layout_.channels[i].cube);
    AllocentricPanner(std::move(cubes)).point_gains({clip(c.x.value, -1, 1), clip(c.y.value, -1, 1), clip(c.z.value, -1, 1)}, pg);
  }
  for (size_t k = 0; k < idx.size(); ++k) g[idx[k]] = pg[k];
  return true;
}

std::variant<std::vector<double>, std::string> DirectSpeakersCalculator::calculate(const DirectSpeakersBlock& block,
                                                                                   const DirectSpeakersContext& context) const {
  auto finite = [](const Bounded& b) {
    return std::isfinite(b.value) && (!b.min || std::isfinite(*b.min)) && (!b.max || std::isfinite(*b.max));
  };
  if (const auto* p = std::get_if<SpeakerPolarPosition>(&block.position)) {
    if (!finite(p->azimuth) || !finite(p->elevation) || !finite(p->distance))
      return std::string("DirectSpeakers position is not a finite number");
  } else {
    const auto& c = std::get<SpeakerCartesianPosition>(block.position);
    if (!finite(c.x) || !finite(c.y) || !finite(c.z)) return std::string("DirectSpeakers position is not a finite number");
  }
  if (!std::isfinite(block.gain) || !std::isfinite(context.gain))
    return std::string("DirectSpeakers gain is not a finite number");

  std::vector<std::string> labels;
  for (const auto& l : block.speaker_labels) labels.push_back(normalise_speaker_label(l));
  const bool lfe = (context.low_pass && *context.low_pass <= 200 && !context.high_pass) ||
                   std::any_of(labels.begin(), labels.end(), [](const std::string& l) { return l == "LFE1" || l == "LFE2"; });

  std::vector<double> g(layout_.channels.size(), 0.0);
  const std::string input_layout = common_pack_layout(context.pack_id);
  bool done = !input_layout.empty() && !labels.empty() && by_rule(labels[0], input_layout, g);
  for (size_t k = 0; !done && k < labels.size(); ++k) {
    if (auto i = layout_.index_of(labels[k]); i && layout_.channels[*i].is_lfe == lfe) {
      g[*i] = 1.0;
      done = true;
    }
  }
  if (!done) done = by_bounds(block, lfe, g);
  if (!done && !by_panning(block, lfe, g))
    return "DirectSpeakers position needs panning: " + no_panner_;

  const double gain = block.gain * (context.mute ? 0.0 : context.gain);
  for (double& x : g) x *= gain;
  return g;
}

}  // namespace vemra::bs2127
