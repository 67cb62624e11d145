#include "app/media/media_commands.h"

#include <exception>

#include "vemra-engine/src/probe/probe.h"
#include "vemra-engine/src/timecode/frame_rate.h"

namespace vemra::app {

namespace {

template <typename Ordered>
Json reply(const Ordered& value) {
  return Json::parse(value.dump());
}

}  // namespace

void register_media_commands(CommandRegistry& registry) {
  registry.add("player_probe_file_info", {{"path", ArgType::Path}}, [](const Args& a) {
    auto info = probe::probe_file_info(a.text("path"));
    if (auto* err = std::get_if<std::string>(&info)) throw CommandError(*err);
    return reply(probe::to_json(std::get<probe::ProbeInfo>(info)));
  });

  registry.add(
      "player_waveform", {{"path", ArgType::Path}, {"numBins", ArgType::Integer, false, 0, INT64_MAX}},
      [](const Args& a) {
        std::variant<probe::WaveformData, std::string> waveform;
        try {
          waveform = probe::generate_waveform(a.text("path"), uint64_t(a.integer("numBins")));
        } catch (const std::exception& e) {
          // The worker died without a result.
          throw CommandError("spawn_blocking join: " + std::string(e.what()));
        }
        if (auto* err = std::get_if<std::string>(&waveform)) throw CommandError(*err);
        return reply(probe::to_json(std::get<probe::WaveformData>(waveform)));
      },
      Exec::Worker);

  registry.add("file_timecode_frame_rate", {{"path", ArgType::Path}}, [](const Args& a) {
    return reply(timecode::to_json(timecode::read_frame_rate(a.text("path"))));
  });
}

}  // namespace vemra::app
