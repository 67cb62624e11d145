#include "app/crash/metrics_bridge.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

namespace vemra::app {
namespace {

std::mutex g_mutex;
std::string g_dir;
bool g_active = false;

}  // namespace

std::string metrics_dir() {
  std::lock_guard lock(g_mutex);
  return g_dir;
}

bool metrics_subscriber_active() {
  std::lock_guard lock(g_mutex);
  return g_active;
}

}  // namespace vemra::app

extern "C" int vemra_metrics_set_dir(const char* folder) {
  if (!folder || !*folder) return -1;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) return -1;
  std::lock_guard lock(vemra::app::g_mutex);
  vemra::app::g_dir = folder;
  return 0;
}

extern "C" void vemra_metrics_set_enabled(int enabled) {
  std::lock_guard lock(vemra::app::g_mutex);
  const bool want = enabled != 0;
  if (want == vemra::app::g_active) return;
  vemra::app::g_active = want;
  std::fprintf(stderr, "[vemra-metrics] no platform metrics service on Linux; subscriber %s\n",
               want ? "recorded as on" : "off");
}
