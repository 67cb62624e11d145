#include "vemra-engine/src/adm/object_renderer.h"

#include <atomic>

namespace vemra::adm {

namespace {
std::atomic<ObjectRenderer> g_renderer{ObjectRenderer::Seed};
}

ObjectRenderer current_object_renderer() { return g_renderer.load(std::memory_order_relaxed); }
void set_object_renderer(ObjectRenderer renderer) { g_renderer.store(renderer, std::memory_order_relaxed); }

}  // namespace vemra::adm
