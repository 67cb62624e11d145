// A stream that passes everything through to the connection underneath and follows the WebSocket
// frames written through it, so the sender knows how much of what it handed over is still waiting.
#pragma once
#include <gio/gio.h>

#include "app/ipc/sent_frame_counter.h"

namespace vemra::app {

// A new reference to a stream over `base` (which it keeps a reference to). Reads, polling and
// closing go straight to `base`.
GIOStream* counting_io_stream_new(GIOStream* base);

// The frames written through `stream` so far; null when `stream` does not come from
// counting_io_stream_new. Valid as long as the stream.
const SentFrameCounter* sent_frame_counter(GIOStream* stream);

}  // namespace vemra::app
