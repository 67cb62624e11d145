// Routing of bed channels and positioned sources onto the 7.1.4 output slots.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "native/engine/slot_labels.h"
#include "vemra-engine/src/adm/adm_xml.h"

namespace vemra::adm {

// The engine's output order.
enum Slot : uint8_t { L, R, C, LFE, Ls, Rs, Lrs, Rrs, Ltf, Rtf, Ltr, Rtr };
inline constexpr size_t kSlotCount = kEngineSlotCount;
inline constexpr const auto& kSlotLabels = kEngineSlotLabels;
// Speaker positions in the ADM Cartesian cube (x right, y front, z up).
inline constexpr std::array<Position, kSlotCount> kSlotPositions = {{
    {-1, 1, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, -1}, {-1, 0, 0}, {1, 0, 0},
    {-1, -1, 0}, {1, -1, 0}, {-1, 1, 1}, {1, 1, 1}, {-1, -1, 1}, {1, -1, 1},
}};

struct RingSpeaker {
  Slot slot;
  float azimuth;  // degrees, negative to the left
};
// Sorted by azimuth.
inline constexpr std::array<RingSpeaker, 7> kEarRing = {{
    {Lrs, -145}, {Ls, -100}, {L, -30}, {C, 0}, {R, 30}, {Rs, 100}, {Rrs, 145}}};
inline constexpr std::array<RingSpeaker, 4> kHeightRing = {{{Ltr, -135}, {Ltf, -45}, {Rtf, 45}, {Rtr, 135}}};

struct Route {
  Slot slot;
  float gain;
  bool operator==(const Route&) const = default;
};
using Routes = std::vector<Route>;

// What a block contributes to routing besides position and gain.
struct BlockRenderMeta {
  std::optional<float> channel_lock_max_distance;
  std::optional<float> divergence;
  std::optional<float> divergence_azimuth_range;
  std::array<bool, kSlotCount> excluded{false, false, false, true, false, false,
                                        false, false, false, false, false, false};
  bool channel_lock = false;
};

// Routes of a bed channel recognised by its name, or nothing.
std::optional<Routes> bed_routes(std::string_view channel_format_name);
// An LFE speaker label (LFE, LFE1, LFE2 in any case).
bool is_lfe_label(std::string_view speaker_label);

// Horizontal distance from the room's vertical axis below which a source loses its direction
// and spreads over the ring (ADM cube units: the walls are at 1).
inline constexpr double kCentreRadius = 0.1;

Routes layer_routes(std::span<const RingSpeaker> ring, double azimuth, float gain);
// Every speaker of the ring at equal level (`gain` in total power).
Routes spread_routes(std::span<const RingSpeaker> ring, float gain);
Routes object_routes(const Position& p, float gain);
BlockRenderMeta block_render_meta(const AdmBlock& block);
Routes source_routes(const Position& p, const BlockRenderMeta& meta, float gain);
Routes object_routes_with_meta(const Position& p, const BlockRenderMeta& meta, float gain);

// Adds routes into row `row` of a matrix with 12 gains per row.
void add_routes(std::vector<float>& matrix, uint32_t row, const Routes& routes);

}  // namespace vemra::adm
