// A real IPC host on its own thread and main context, and plain clients to talk to it.
#pragma once
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <libsoup/soup.h>

#include "app/ipc/command_registry.h"
#include "app/ipc/event_hub.h"
#include "app/ipc/ipc_host.h"

namespace vemra::test {

class ServerThread {
 public:
  // `options` sets the app origin and the manual page; port, assets and workers are the thread's.
  explicit ServerThread(std::function<void(app::CommandRegistry&)> setup, const app::EmbeddedAssets* assets = nullptr,
                        app::IpcHostOptions options = {});
  ~ServerThread();

  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  app::EventHub& hub() { return *hub_; }

  // Runs `fn` on the server's main context and waits for it.
  void call(const std::function<void()>& fn);
  size_t page_count();

 private:
  void main(std::function<void(app::CommandRegistry&)> setup, const app::EmbeddedAssets* assets,
            std::promise<void> ready);
  app::CommandRegistry registry_;
  app::IpcHostOptions options_;
  std::unique_ptr<app::EventHub> hub_;
  std::unique_ptr<app::IpcHost> host_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  uint16_t port_ = 0;
  std::string token_;
  std::thread thread_;
};

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// The body in chunked transfer encoding, `chunk` bytes at a time, with the closing chunk.
std::string chunked(const std::string& body, size_t chunk);

// Connects and sends `raw` without reading; returns the socket (or -1).
int http_send_only(uint16_t port, const std::string& raw);
void close_socket(int fd);

// Sends `raw` as is and reads the whole answer; status 0 when the connection failed.
HttpReply http_raw(uint16_t port, const std::string& raw);

struct PostOptions {
  std::optional<std::string> token;
  std::optional<std::string> host;  // default 127.0.0.1:PORT
};
HttpReply http_post(uint16_t port, const std::string& path, const std::string& body, const PostOptions& options);
// The same as a browser page on `origin` sends it (no Origin header when unset), with any method.
HttpReply http_from_origin(uint16_t port, const std::string& method, const std::string& path, const std::string& body,
                           const PostOptions& options, const std::optional<std::string>& origin);
HttpReply http_get(uint16_t port, const std::string& path, const std::optional<std::string>& host = std::nullopt);

// A page on /events, driven on the calling thread's own main context.
class EventsPage {
 public:
  explicit EventsPage(GMainContext* context) : context_(context) {}
  ~EventsPage();
  // False (with `error`) when the handshake is refused; `status` holds the HTTP status then.
  bool connect(uint16_t port, const std::string& query, const std::optional<std::string>& host = std::nullopt,
               const std::optional<std::string>& origin = std::nullopt);
  void send_text(const std::string& text);
  void close();
  bool is_closed() const { return closed_; }
  unsigned short close_code() const;

  std::vector<std::string> received;
  std::string error;
  unsigned status = 0;

 private:
  GMainContext* context_;
  SoupSession* session_ = nullptr;
  SoupWebsocketConnection* page_ = nullptr;
  bool done_ = false;
  bool closed_ = false;
};

// A WebSocket client on a plain socket that completes the /events handshake and then reads
// nothing unless told: the peer that never takes its events. `receive_buffer` bytes of kernel
// buffer are asked for before connecting. Returns the socket, or -1 when the upgrade failed.
int stuck_events_socket(uint16_t port, const std::string& query, int receive_buffer);

// Reads `fd` up to the first WebSocket close frame and returns its code; 0 when the socket ends
// (or 20 s pass) before one comes.
unsigned short read_to_close_code(int fd);

// Iterates `context` until `done` holds; false after 20 s (a failure, never a timing assertion).
bool pump_until(GMainContext* context, const std::function<bool()>& done);

}  // namespace vemra::test
