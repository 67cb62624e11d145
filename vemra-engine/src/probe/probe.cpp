#include "vemra-engine/src/probe/probe.h"

#include <cstdlib>
#include <memory>

#include "native/probe/probe_api.h"
#include "vemra-engine/src/adm/chunk_reader.h"
#include "vemra-engine/src/adm/render_plan.h"
#include "vemra-engine/src/timecode/frame_rate.h"

namespace vemra::probe {

namespace {

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The native text is malloc'd; free_audio_devices_json is free() on it.
struct NativeText {
  void operator()(char* p) const { std::free(p); }
};

std::optional<uint64_t> unsigned_value(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return uint64_t(v.get<int64_t>());
  return std::nullopt;
}

}  // namespace

std::variant<nlohmann::json, std::string> probe_raw_json(const std::string& path) {
  if (has_nul(path)) return std::string(kNulByteError);
  std::unique_ptr<char, NativeText> text(atmos_probe_file_info(path.c_str()));
  if (!text) return std::string("File probe failed");
  try {
    return nlohmann::json::parse(text.get());
  } catch (const nlohmann::json::exception& e) {
    return "Invalid probe JSON: " + std::string(e.what());
  }
}

namespace {

void add_plan_summary(ProbeInfo& info, const adm::RenderPlanResult& plan) {
  if (const auto* p = std::get_if<adm::AdmRenderPlan>(&plan)) {
    info.adm_object_count = int64_t(p->objects.size());
    info.adm_dynamic = p->is_dynamic;
    info.adm_renderer = std::string(adm::renderer_name(p->renderer));
  }
}

}  // namespace

std::variant<ProbeInfo, std::string> probe_stream_info(const std::string& path) {
  auto raw = probe_raw_json(path);
  if (auto* err = std::get_if<std::string>(&raw)) return *err;
  const nlohmann::json& doc = std::get<nlohmann::json>(raw);
  auto field = [&](const char* key) { return doc.is_object() && doc.contains(key) ? doc[key] : nlohmann::json(); };

  ProbeInfo info;
  if (auto v = field("formatID"); v.is_string()) info.format_id = v.get<std::string>();
  if (auto v = unsigned_value(field("channels"))) info.channels = uint32_t(*v);
  if (auto v = field("sampleRate"); v.is_number()) info.sample_rate = v.get<double>();
  if (auto v = unsigned_value(field("bitsPerChannel"))) info.bits_per_channel = uint32_t(*v);
  if (auto v = field("isFloat"); v.is_boolean()) info.is_float = v.get<bool>();

  auto chna = adm::wav_has_chna_chunk(path);
  info.has_chna_chunk = std::holds_alternative<bool>(chna) && std::get<bool>(chna);
  return info;
}

std::variant<ProbeInfo, std::string> probe_file_info(const std::string& path) {
  auto info = probe_stream_info(path);
  if (auto* i = std::get_if<ProbeInfo>(&info); i && i->has_chna_chunk)
    add_plan_summary(*i, adm::parse_render_plan(path, i->channels));
  return info;
}

std::variant<WaveformData, std::string> generate_waveform(const std::string& path, uint64_t num_bins) {
  if (num_bins == 0) return std::string("num_bins must be > 0");
  if (has_nul(path)) return std::string(kNulByteError);
  if (num_bins > UINT32_MAX) return std::string("waveform generation failed");
  WaveformData w;
  try {
    w.peaks.assign(num_bins, 0.0f);
    w.rms.assign(num_bins, 0.0f);
  } catch (const std::bad_alloc&) {
    return std::string("waveform generation failed");
  }
  if (atmos_generate_waveform(path.c_str(), w.peaks.data(), w.rms.data(), uint32_t(num_bins)) != 0)
    return std::string("waveform generation failed");
  return w;
}

nlohmann::ordered_json to_json(const ProbeInfo& i) {
  auto opt = [](const auto& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json j;
  j["formatId"] = i.format_id;
  j["channels"] = i.channels;
  j["sampleRate"] = opt(i.sample_rate);
  j["bitsPerChannel"] = opt(i.bits_per_channel);
  j["isFloat"] = opt(i.is_float);
  j["hasChnaChunk"] = i.has_chna_chunk;
  j["admObjectCount"] = opt(i.adm_object_count);
  j["admDynamic"] = opt(i.adm_dynamic);
  j["admRenderer"] = opt(i.adm_renderer);
  return j;
}

nlohmann::ordered_json to_json(const WaveformData& w) {
  nlohmann::ordered_json j;
  j["peaks"] = w.peaks;
  j["rms"] = w.rms;
  return j;
}

nlohmann::json describe_file(const std::string& path) {
  nlohmann::json out;
  out["path"] = path;
  auto info = probe_stream_info(path);
  if (auto* err = std::get_if<std::string>(&info)) {
    out["error"] = *err;
    return out;
  }
  ProbeInfo& probe = std::get<ProbeInfo>(info);
  // The plan is built once and serves both the probe's summary and the details below.
  adm::RenderPlanResult plan = adm::NoPlan{};
  if (probe.has_chna_chunk) {
    plan = adm::parse_render_plan(path, probe.channels);
    add_plan_summary(probe, plan);
  }
  out["probe"] = nlohmann::json::parse(to_json(probe).dump());
  out["frameRate"] = nlohmann::json::parse(timecode::to_json(timecode::read_frame_rate(path)).dump());

  nlohmann::json adm;
  if (probe.has_chna_chunk && probe.channels > 0) {
    if (auto* p = std::get_if<adm::AdmRenderPlan>(&plan)) {
      nlohmann::json beds = nlohmann::json::array(), objects = nlohmann::json::array();
      for (const auto& b : p->beds) beds.push_back({{"name", b.name}, {"trackIndex", b.track_index}});
      for (const auto& o : p->objects)
        objects.push_back({{"name", o.name}, {"trackIndex", o.track_index}, {"x", o.x}, {"y", o.y}, {"z", o.z}, {"gain", o.gain}});
      adm["beds"] = std::move(beds);
      adm["objects"] = std::move(objects);
      adm["dynamic"] = p->is_dynamic;
      adm["keyframes"] = p->is_dynamic ? p->schedule_times.size() : size_t(1);
      adm["renderer"] = adm::renderer_name(p->renderer);
    } else if (auto* e = std::get_if<std::string>(&plan)) {
      adm["error"] = *e;
    }
  }
  out["adm"] = adm.is_null() ? nlohmann::json(nullptr) : adm;
  return out;
}

}  // namespace vemra::probe
