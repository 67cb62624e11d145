#include "vemra-engine/src/adm/render_plan.h"

#include <cmath>
#include <cstring>

#include "vemra-engine/src/adm/adm_xml.h"
#include "vemra-engine/src/adm/bs2127_schedule.h"
#include "vemra-engine/src/adm/chunk_reader.h"
#include "vemra-engine/src/adm/object_params.h"
#include "vemra-engine/src/adm/routing.h"
#include "vemra-engine/src/adm/schedule.h"

namespace vemra::adm {

std::string utf8_error(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    // ASCII runs eight bytes at a time.
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    size_t k = 1;
    for (; k < len; ++k) {
      if (i + k >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const uint8_t b = s[i + k];
      if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80)
        return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
    }
    i += len;
  }
  return {};
}

namespace {

bool contains_lower(std::string text, const char* needle) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text.find(needle) != std::string::npos;
}

// A channel that a speaker label names as LFE plays on the LFE slot whatever its name:
// by position alone it would reach the centre speaker.
bool has_lfe_label(const ChannelFormat& cf) {
  for (const AdmBlock& b : cf.blocks)
    if (b.speaker_label) return is_lfe_label(*b.speaker_label);
  return false;
}

}  // namespace

RenderPlanResult render_plan_from_chunks(const std::vector<uint8_t>& chna, const std::vector<uint8_t>& axml,
                                         uint32_t channel_count, std::optional<ObjectRenderer> chosen) {
  const ObjectRenderer renderer = chosen.value_or(current_object_renderer());
  if (channel_count > kMaxAdmChannels)
    return "ADM source channel count " + std::to_string(channel_count) + " exceeds the supported maximum of " +
           std::to_string(kMaxAdmChannels);
  if (chna.size() < 4) return std::string("chna chunk is too small");
  const std::vector<ChnaEntry> entries = decode_chna(chna.data(), chna.size());
  if (std::string err = utf8_error(axml.data(), axml.size()); !err.empty()) return "ADM axml is not UTF-8: " + err;
  AxmlResult parsed = parse_axml(std::string_view(reinterpret_cast<const char*>(axml.data()), axml.size()));
  if (auto* err = std::get_if<std::string>(&parsed)) return *err;
  const AdmXmlIndex& index = std::get<AdmXmlIndex>(parsed);

  const bool standard = renderer == ObjectRenderer::Bs2127;
  AdmRenderPlan plan;
  plan.renderer = renderer;
  plan.channel_count = channel_count;
  plan.matrix.assign(size_t(channel_count) * kSlotCount, 0.0f);
  std::vector<BedRouteList> bed_lists;
  std::vector<Trajectory> trajectories;
  for (const ChnaEntry& e : entries) {
    if (e.track_index < 1 || e.track_index > channel_count) continue;
    const uint32_t row = e.track_index - 1;
    auto track = index.tracks.find(e.track_ref);
    if (track == index.tracks.end()) continue;
    auto found = index.channel_formats.find(track->second);
    if (found == index.channel_formats.end()) continue;
    const ChannelFormat& cf = found->second;

    std::optional<Routes> bed = has_lfe_label(cf) ? Routes{{LFE, 1.0f}} : bed_routes(cf.name);
    if (standard) {
      // The channel's type decides; untyped channels are classified as the seed does.
      const bool speakers = cf.type_definition == "DirectSpeakers" || (bed && cf.type_definition != "Objects");
      bed.reset();
      if (speakers) {
        auto routes = bs2127_bed_routes({e.track_index, cf.blocks.empty() ? nullptr : &cf.blocks.front(), e.pack_ref,
                                         cf.name, object_params(index, e.uid), cf.low_pass, cf.high_pass});
        if (auto* err = std::get_if<std::string>(&routes)) return *err;
        bed = std::get<Routes>(std::move(routes));
      }
    }
    if (bed) {
      add_routes(plan.matrix, row, *bed);
      plan.beds.push_back({cf.name, e.track_index});
      bed_lists.push_back({e.track_index, std::move(*bed)});
      continue;
    }

    auto pack = index.packs.find(e.pack_ref);
    const bool is_object = contains_lower(e.pack_ref, "ap_0003") ||
                           (pack != index.packs.end() &&
                            (contains_lower(pack->second, "object") || contains_lower(pack->second, "atmos_obj")));
    if (!is_object && !cf.position) continue;
    const Position position = cf.position.value_or(Position{0, 1, 0});
    const float gain = cf.gain.value_or(1.0f);

    std::string name;
    if (auto uid = index.uid_objects.find(e.uid); uid != index.uid_objects.end()) name = uid->second;
    else if (pack != index.packs.end()) name = pack->second;
    else name = cf.name;

    const BlockRenderMeta meta = cf.blocks.empty() ? BlockRenderMeta{} : block_render_meta(cf.blocks.front());
    if (!standard) add_routes(plan.matrix, row, object_routes_with_meta(position, meta, gain));
    plan.objects.push_back({std::move(name), e.track_index, position.x, position.y, position.z, gain});
    trajectories.push_back({e.track_index, cf.blocks, position, gain, standard ? object_params(index, e.uid) : ObjectParams{}});
  }
  if (plan.beds.empty() && plan.objects.empty()) return NoPlan{};

  Schedule schedule;
  if (standard) {
    auto built = build_bs2127_schedule(bed_lists, trajectories, channel_count);
    if (auto* err = std::get_if<std::string>(&built)) return *err;
    schedule = std::get<Schedule>(std::move(built));
    // The static matrix is the schedule's first one: what plays before any keyframe.
    plan.matrix.assign(schedule.matrices.begin(), schedule.matrices.begin() + plan.matrix.size());
    if (!schedule.diffuse.empty())
      plan.diffuse_matrix.assign(schedule.diffuse.begin(), schedule.diffuse.begin() + plan.matrix.size());
  } else {
    schedule = build_schedule(bed_lists, trajectories, channel_count);
  }
  plan.is_dynamic = schedule.is_dynamic;
  plan.schedule_times = std::move(schedule.times);
  plan.schedule_matrices = std::move(schedule.matrices);
  if (plan.is_dynamic) plan.schedule_diffuse = std::move(schedule.diffuse);
  for (const PlanObject& o : plan.objects) plan.visual.objects.push_back({o.track_index, o.name});
  for (const PlanBed& b : plan.beds) plan.visual.bed_channels.push_back(b.name);
  if (!plan.is_dynamic) plan.visual.keyframe_times = {0.0};
  else if (schedule.visual_times.empty()) plan.visual.keyframe_times = plan.schedule_times;
  else plan.visual.keyframe_times = std::move(schedule.visual_times);
  plan.visual.positions = std::move(schedule.positions);
  plan.visual.is_dynamic = plan.is_dynamic;
  return plan;
}

RenderPlanResult parse_render_plan(const std::string& path, uint32_t channel_count,
                                   std::optional<ObjectRenderer> renderer) {
  if (channel_count > kMaxAdmChannels)
    return "ADM source channel count " + std::to_string(channel_count) + " exceeds the supported maximum of " +
           std::to_string(kMaxAdmChannels);
  AdmChunksResult chunks = read_adm_chunks_inner(path, false);
  if (auto* err = std::get_if<std::string>(&chunks)) return *err;
  AdmChunks& c = std::get<AdmChunks>(chunks);
  if (!c.chna || !c.axml) return NoPlan{};
  return render_plan_from_chunks(*c.chna, *c.axml, channel_count, renderer);
}

std::vector<float> folded_gains(const std::vector<float>& direct, const std::vector<float>& diffuse) {
  if (diffuse.size() != direct.size()) return direct;
  std::vector<float> out(direct.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = std::sqrt(direct[i] * direct[i] + diffuse[i] * diffuse[i]);
  return out;
}

nlohmann::ordered_json to_json(const AdmVisualData& v) {
  nlohmann::ordered_json objects = nlohmann::ordered_json::array();
  for (const auto& o : v.objects) objects.push_back({{"track_index", o.track_index}, {"name", o.name}});
  nlohmann::ordered_json j;
  j["objects"] = std::move(objects);
  j["bed_channels"] = v.bed_channels;
  j["keyframe_times"] = v.keyframe_times;
  j["positions"] = v.positions;
  j["is_dynamic"] = v.is_dynamic;
  return j;
}

}  // namespace vemra::adm
