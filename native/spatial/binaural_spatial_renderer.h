// Plugs the HRTF binaural renderer into the engine's render modes 1 and 2.
#pragma once

namespace vemra::spatial {

// Registers the binaural renderer with the engine; call once at start-up.
void install_binaural_renderer();

}  // namespace vemra::spatial
