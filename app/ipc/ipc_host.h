// The page's HTTP + WebSocket endpoint on 127.0.0.1: commands, events and the embedded page.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/ipc/command_registry.h"
#include "app/ipc/embedded_assets.h"
#include "app/ipc/event_hub.h"

namespace vemra::app {

// The manual viewer page with its text for one language, or why it cannot be shown.
struct ManualPage {
  bool found = false;
  std::string html_or_error;
};

struct IpcHostOptions {
  uint16_t port = 0;                   // 0: any free port
  std::string notes_share_origin;      // added to connect-src when set
  const EmbeddedAssets* assets = nullptr;  // no page is served without it
  int worker_threads = 2;              // for Exec::Worker commands
  // The desktop window's page origin ("vemra://app"): admitted besides our own, with CORS.
  std::string app_origin;
  // GET /manual/{lang}: the manual viewer for a browser tab; not served when unset.
  std::function<ManualPage(const std::string& lang)> manual_page;
  // Largest command body: export_save_file of a report image (Base64) is the biggest the page sends.
  size_t max_arguments_bytes = size_t(64) << 20;
  // Event sockets opened without the token hold a slot until they show it: at most this many at
  // a time (more are refused with 503), each closed (1008) if the token is not in by the deadline.
  size_t max_unauthenticated_pages = 16;
  std::chrono::milliseconds unauthenticated_timeout{5000};
  // What a page may leave unread before it is dropped.
  EventBacklogLimit event_backlog{};
};

// Serves on the caller's thread-default main context, which must keep running for requests to
// be answered. Main-loop commands run there one at a time in arrival order; Worker commands run
// on a thread pool and answer on the main context. Throws std::runtime_error when it cannot listen.
class IpcHost {
 public:
  IpcHost(const CommandRegistry& registry, EventHub& hub, IpcHostOptions options);
  ~IpcHost();
  IpcHost(const IpcHost&) = delete;
  IpcHost& operator=(const IpcHost&) = delete;

  uint16_t port() const;
  const std::string& token() const;
  std::string origin() const;    // http://127.0.0.1:PORT
  const std::string& app_origin() const;
  std::string page_url() const;  // origin + "/#token=" + token

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vemra::app
