// The page compiled into this executable.
#pragma once
#include "app/ipc/embedded_assets.h"

namespace vemra::app {

const EmbeddedAssets& embedded_ui();

}  // namespace vemra::app
