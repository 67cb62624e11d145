// PipeWire library set-up shared by the stream backend and the registry queries.
#pragma once

namespace vemra::output {
// pw_init() once per process.
void ensure_pipewire_initialised();
}  // namespace vemra::output
