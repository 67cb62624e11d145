#include "tests/ipc/ipc_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace vemra::test {

ServerThread::ServerThread(std::function<void(app::CommandRegistry&)> setup, const app::EmbeddedAssets* assets,
                           app::IpcHostOptions options)
    : options_(std::move(options)) {
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread(&ServerThread::main, this, std::move(setup), assets, std::move(ready));
  try {
    started.get();
  } catch (...) {
    thread_.join();
    throw;
  }
}

void ServerThread::main(std::function<void(app::CommandRegistry&)> setup, const app::EmbeddedAssets* assets,
                        std::promise<void> ready) {
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  try {
    setup(registry_);
    hub_ = std::make_unique<app::EventHub>();
    host_ = std::make_unique<app::IpcHost>(registry_, *hub_, [&] {
      app::IpcHostOptions o = options_;
      o.port = 0;
      o.assets = assets;
      o.worker_threads = 2;
      return o;
    }());
    port_ = host_->port();
    token_ = host_->token();
    ready.set_value();
  } catch (...) {
    ready.set_exception(std::current_exception());
    g_main_context_pop_thread_default(context_);
    return;
  }
  g_main_loop_run(loop_);
  host_.reset();
  hub_.reset();
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

ServerThread::~ServerThread() {
  call([this] { g_main_loop_quit(loop_); });
  thread_.join();
}

void ServerThread::call(const std::function<void()>& fn) {
  struct Job {
    std::function<void()> fn;
    std::promise<void> done;
  };
  Job job{fn, {}};
  auto done = job.done.get_future();
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer d) -> gboolean {
        auto* j = static_cast<Job*>(d);
        j->fn();
        j->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &job, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
  done.get();
}

size_t ServerThread::page_count() {
  size_t n = 0;
  call([&] { n = hub_->page_count(); });
  return n;
}

int http_send_only(uint16_t port, const std::string& raw) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  size_t sent = 0;
  while (sent < raw.size()) {
    ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  return fd;
}

void close_socket(int fd) { ::close(fd); }

int stuck_events_socket(uint16_t port, const std::string& query, int receive_buffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string request = "GET /events" + (query.empty() ? "" : "?" + query) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  // Byte by byte, so nothing past the answer's head is taken off the socket.
  std::string head;
  char c = 0;
  while (head.size() < 4096 && head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
  if (head.rfind("HTTP/1.1 101", 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

unsigned short read_to_close_code(int fd) {
  std::string in;
  size_t at = 0;  // start of the next whole frame; the server's frames are not masked
  char buf[65536];
  for (;;) {
    while (at + 2 <= in.size()) {
      uint64_t length = static_cast<uint8_t>(in[at + 1]) & 0x7F;
      size_t header = 2;
      if (length >= 126) {
        size_t bytes = length == 126 ? 2 : 8;
        if (at + 2 + bytes > in.size()) break;
        length = 0;
        for (size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<uint8_t>(in[at + 2 + i]);
        header += bytes;
      }
      if (at + header + length > in.size()) break;
      if ((static_cast<uint8_t>(in[at]) & 0x0F) == 0x8)
        return length < 2 ? 0
                          : static_cast<unsigned short>(static_cast<uint8_t>(in[at + 2]) << 8 |
                                                        static_cast<uint8_t>(in[at + 3]));
      at += header + length;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    in.append(buf, static_cast<size_t>(n));
  }
}

std::string chunked(const std::string& body, size_t chunk) {
  std::string out;
  char size[32];
  for (size_t at = 0; at < body.size(); at += chunk) {
    size_t n = std::min(chunk, body.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size;
    out.append(body, at, n);
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

HttpReply http_raw(uint16_t port, const std::string& raw) {
  HttpReply reply;
  int fd = http_send_only(port, raw);
  if (fd < 0) return reply;
  std::string in;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);

  size_t head_end = in.find("\r\n\r\n");
  if (in.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return reply;
  reply.status = std::stoi(in.substr(9, 3));
  size_t line = in.find("\r\n") + 2;
  while (line < head_end) {
    size_t next = in.find("\r\n", line);
    std::string h = in.substr(line, next - line);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      std::string name = h.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      size_t v = h.find_first_not_of(' ', colon + 1);
      reply.headers[name] = v == std::string::npos ? "" : h.substr(v);
    }
    line = next + 2;
  }
  reply.body = in.substr(head_end + 4);
  if (auto it = reply.headers.find("content-length"); it != reply.headers.end())
    reply.body.resize(std::min(reply.body.size(), static_cast<size_t>(std::stoul(it->second))));
  return reply;
}

HttpReply http_post(uint16_t port, const std::string& path, const std::string& body, const PostOptions& options) {
  return http_from_origin(port, "POST", path, body, options, std::nullopt);
}

HttpReply http_from_origin(uint16_t port, const std::string& method, const std::string& path, const std::string& body,
                           const PostOptions& options, const std::optional<std::string>& origin) {
  std::string raw = method + " " + path + " HTTP/1.1\r\nHost: " + options.host.value_or("127.0.0.1:" + std::to_string(port)) +
                    "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
  if (options.token) raw += "X-Vemra-Token: " + *options.token + "\r\n";
  if (origin) raw += "Origin: " + *origin + "\r\n";
  return http_raw(port, raw + "\r\n" + body);
}

HttpReply http_get(uint16_t port, const std::string& path, const std::optional<std::string>& host) {
  return http_raw(port, "GET " + path + " HTTP/1.1\r\nHost: " + host.value_or("127.0.0.1:" + std::to_string(port)) +
                            "\r\nConnection: close\r\n\r\n");
}

bool pump_until(GMainContext* context, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(context, FALSE)) g_usleep(1000);
  }
  return true;
}

EventsPage::~EventsPage() {
  if (page_) {
    g_signal_handlers_disconnect_by_data(page_, this);
    if (soup_websocket_connection_get_state(page_) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(page_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    g_object_unref(page_);
  }
  if (session_) g_object_unref(session_);
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

bool EventsPage::connect(uint16_t port, const std::string& query, const std::optional<std::string>& host,
                         const std::optional<std::string>& origin) {
  // No proxy lookup: the host is on loopback, and the resolver thread only adds noise to TSan runs.
  session_ = soup_session_new_with_options("proxy-resolver", nullptr, nullptr);
  std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/events" + (query.empty() ? "" : "?" + query);
  SoupMessage* msg = soup_message_new("GET", url.c_str());
  if (host) soup_message_headers_replace(soup_message_get_request_headers(msg), "Host", host->c_str());
  soup_session_websocket_connect_async(
      session_, msg, origin ? origin->c_str() : nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer d) {
        auto* self = static_cast<EventsPage*>(d);
        GError* err = nullptr;
        self->page_ = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &err);
        if (err) {
          self->error = err->message;
          g_error_free(err);
        }
        self->done_ = true;
      },
      this);
  bool finished = pump_until(context_, [this] { return done_; });
  status = soup_message_get_status(msg);
  g_object_unref(msg);
  if (!finished || !page_) {
    if (error.empty()) error = "no answer";
    return false;
  }
  g_signal_connect(page_, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* message, gpointer d) {
                     gsize size = 0;
                     auto* data = static_cast<const char*>(g_bytes_get_data(message, &size));
                     static_cast<EventsPage*>(d)->received.emplace_back(data ? data : "", size);
                   }),
                   this);
  g_signal_connect(page_, "closed",
                   G_CALLBACK(+[](SoupWebsocketConnection*, gpointer d) { static_cast<EventsPage*>(d)->closed_ = true; }),
                   this);
  return true;
}

unsigned short EventsPage::close_code() const {
  return page_ ? soup_websocket_connection_get_close_code(page_) : 0;
}

void EventsPage::send_text(const std::string& text) { soup_websocket_connection_send_text(page_, text.c_str()); }

void EventsPage::close() {
  if (page_ && soup_websocket_connection_get_state(page_) == SOUP_WEBSOCKET_STATE_OPEN)
    soup_websocket_connection_close(page_, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
}

}  // namespace vemra::test
