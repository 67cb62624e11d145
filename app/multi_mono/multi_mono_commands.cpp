#include "app/multi_mono/multi_mono_commands.h"

#include "app/multi_mono/prepare.h"
#include "app/multi_mono/siblings.h"
#include "app/multi_mono/wav_inspect.h"

namespace vemra::app {

namespace mm = vemra::multi_mono;

namespace {

// Keeps the records' key order when the registry's JSON type is the ordered one.
template <typename T>
Json answer(const mm::Result<T>& result) {
  if (const auto* e = mm::error_of(result)) throw CommandError(Json(e->to_json()));
  return Json(std::get<T>(result).to_json());
}

// null, or one channel JSON name per path; any other name is a bad request.
std::optional<std::vector<mm::Channel>> decode_assignment(const Args& args) {
  const Json& value = args.json("assignment");
  if (value.is_null()) return std::nullopt;
  std::vector<mm::Channel> out;
  for (const Json& item : value) {
    const auto c = item.is_string() ? mm::channel_from_json_name(item.get<std::string>()) : std::nullopt;
    if (!c)
      throw ArgumentError(args.command() +
                          ": \"assignment\" entries must be one of \"l\", \"r\", \"c\", \"lfe\", \"ls\", \"rs\", \"lb\", \"rb\"");
    out.push_back(*c);
  }
  return out;
}

}  // namespace

void register_multi_mono_commands(CommandRegistry& registry) {
  registry.add("player_inspect_multi_mono", {{"paths", ArgType::PathArray}},
               [](const Args& a) { return answer(mm::inspect_multi_mono(a.text_array("paths"))); });
  registry.add("player_scan_multi_mono_siblings", {{"path", ArgType::Path}}, [](const Args& a) {
    auto group = mm::scan_multi_mono_siblings(a.text("path"));
    return group ? Json(group->to_json()) : Json(nullptr);
  });
  // Hashing and interleaving gigabytes: a worker does it, the answer comes later.
  registry.add(
      "player_prepare_multi_mono", {{"paths", ArgType::PathArray}, {"assignment", ArgType::Array, /*nullable=*/true}},
      [](const Args& a) { return answer(mm::prepare_multi_mono_source(a.text_array("paths"), decode_assignment(a))); },
      Exec::Worker);
}

}  // namespace vemra::app
