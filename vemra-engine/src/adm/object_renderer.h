// Which calculator turns ADM object metadata into the render schedule.
#pragma once
#include <optional>
#include <string_view>

namespace vemra::adm {

enum class ObjectRenderer {
  Seed,    // the player's own panner (default)
  Bs2127,  // ITU-R BS.2127 gains over the 7.1.4 (4+7+0) layout
};

inline std::string_view renderer_name(ObjectRenderer r) { return r == ObjectRenderer::Bs2127 ? "bs2127" : "seed"; }

inline std::optional<ObjectRenderer> parse_renderer(std::string_view name) {
  if (name == "seed") return ObjectRenderer::Seed;
  if (name == "bs2127") return ObjectRenderer::Bs2127;
  return std::nullopt;
}

// The process-wide choice every plan built without an explicit renderer uses (seed until set).
// Plans already handed to the engine keep the calculator they were built with.
ObjectRenderer current_object_renderer();
void set_object_renderer(ObjectRenderer renderer);

}  // namespace vemra::adm
