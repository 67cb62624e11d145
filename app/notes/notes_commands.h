// Registers the notes_* commands on the IPC registry.
#pragma once
#include <memory>

#include "app/ipc/command_registry.h"
#include "app/notes/notes_db.h"

namespace vemra::app {

void register_notes_commands(CommandRegistry& registry, std::shared_ptr<NotesDb> db);

}  // namespace vemra::app
