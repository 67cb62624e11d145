// What every command handler shares for the life of the process.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/command_registry.h"
#include "app/ipc/event_hub.h"
#include "app/notes/notes_db.h"
#include "app/player/motion_bridge.h"
#include "app/share/notes_share.h"
#include "vemra-engine/src/atmos/atmos_player.h"
#include "app/shell/event_sink_bridge.h"

namespace vemra::app {

struct AppContext {
  explicit AppContext(EventHub& hub) : events(hub) {}

  CommandRegistry registry;
  EventHub& events;

  // The player facade, created before the shell; it reports transport events through the
  // bridge the setup step installs.
  std::unique_ptr<atmos::AtmosPlayer> player = std::make_unique<atmos::AtmosPlayer>();
  std::shared_ptr<EventSinkBridge> event_sink;
  // The head-tracker receiver that feeds the player's head pose.
  std::unique_ptr<MotionBridge> motion = make_native_motion_bridge();

  // The user wants head tracking when the render mode is Spatial Audio.
  std::atomic<bool> head_tracking_enabled{true};
  // Return code of the latest headphone-motion start (0 started, -3 access denied).
  std::atomic<int32_t> last_motion_start_rc{0};

  // Files named on the command line; the page asks for them once and opens them itself.
  std::vector<std::string> launch_files;
  bool launch_files_taken = false;
  // Origin of the notes-sharing service allowed in connect-src; empty when none is configured.
  std::string notes_share_origin;

  // Sends shared notes to the notes service; requests run on the main loop.
  std::unique_ptr<NotesShareClient> share_client = std::make_unique<NotesShareClient>();

  // The one notes store, opened by the setup step.
  std::shared_ptr<NotesDb> notes;
};

}  // namespace vemra::app
