// The transport, output, rendering and metering commands of the player.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/ipc/command_registry.h"
#include "app/player/motion_bridge.h"
#include "vemra-engine/src/atmos/atmos_player.h"

namespace vemra::app {

// Head-tracking flags of the managed state: the user's wish and the last motion start code.
struct HeadTracking {
  std::atomic<bool>& enabled;
  std::atomic<int32_t>& last_start_rc;
};

// Called on the main loop after each successful player_load with the loaded path.
using LoadedHook = std::function<void(const std::string& path)>;

// Registers every player_ command except the probe, waveform and multi-mono ones.
// All references must outlive the registry.
void register_player_commands(CommandRegistry& registry, atmos::AtmosPlayer& player, MotionBridge& motion,
                              HeadTracking head_tracking, LoadedHook on_loaded = {});

}  // namespace vemra::app
