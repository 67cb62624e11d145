#include "app/ipc/ipc_host.h"

#include <atomic>
#include <set>
#include <string_view>
#include <stdexcept>
#include <utility>

#include <libsoup/soup.h>

#include "app/ipc/content_policy.h"
#include "app/ipc/counting_io_stream.h"
#include "app/ipc/token.h"

namespace vemra::app {
namespace {

constexpr const char* kTokenHeader = "X-Vemra-Token";
constexpr const char* kAcceptedExtensions = "vemra-accepted-extensions";

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void set_json(SoupServerMessage* msg, unsigned status, const Json& body) {
  std::string text = json_text(body);
  soup_server_message_set_status(msg, status, nullptr);
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
  soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, text.data(), text.size());
}

// The outcome of one command: HTTP status and JSON body.
struct Reply {
  unsigned status;
  Json body;
};

Reply run_handler(const Handler& handler, const Args& args) {
  try {
    return {SOUP_STATUS_OK, handler(args)};
  } catch (const CommandError& e) {
    return {SOUP_STATUS_BAD_REQUEST, e.value};
  } catch (const ArgumentError& e) {
    return {SOUP_STATUS_BAD_REQUEST, Json(e.what())};
  } catch (const std::exception& e) {
    return {SOUP_STATUS_INTERNAL_SERVER_ERROR, Json("command " + args.command() + " failed: " + e.what())};
  } catch (...) {
    return {SOUP_STATUS_INTERNAL_SERVER_ERROR, Json("command " + args.command() + " failed")};
  }
}

// A request answered by a worker. The message stays referenced until the answer is delivered on
// the main context; if the client went away meanwhile, the answer is dropped.
struct WorkerJob {
  const Handler* handler;
  Args args;
  SoupServerMessage* msg;
  GMainContext* context;
  bool finished = false;  // main context only
  Reply reply{SOUP_STATUS_INTERNAL_SERVER_ERROR, Json()};
  // GLib's queues order the hand-over already, but ThreadSanitizer cannot see inside them;
  // these make each hand-over explicit.
  std::atomic<bool> queued{false};
  std::atomic<bool> answered{false};

  ~WorkerJob() {
    g_signal_handlers_disconnect_by_data(msg, this);
    g_object_unref(msg);
    g_main_context_unref(context);
  }
};

}  // namespace

struct IpcHost::Impl {
  const CommandRegistry& registry;
  EventHub& hub;
  IpcHostOptions options;
  std::string token;
  std::string csp;
  uint16_t port = 0;
  GMainContext* context = nullptr;
  SoupServer* server = nullptr;
  GThreadPool* pool = nullptr;
  GPtrArray* websocket_extensions = nullptr;  // the extension classes an events socket may agree on
  struct PendingPage;
  std::set<PendingPage*> pending_pages;

  Impl(const CommandRegistry& r, EventHub& h, IpcHostOptions o) : registry(r), hub(h), options(std::move(o)) {
    websocket_extensions = g_ptr_array_new_with_free_func(g_type_class_unref);
    g_ptr_array_add(websocket_extensions, g_type_class_ref(SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE));
  }

  ~Impl() {
    if (pool) g_thread_pool_free(pool, FALSE, TRUE);  // running jobs finish; their answers go to the context
    while (!pending_pages.empty()) (*pending_pages.begin())->finish();
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
    }
    if (context) g_main_context_unref(context);
    g_ptr_array_unref(websocket_extensions);
  }

  std::string host_value() const { return "127.0.0.1:" + std::to_string(port); }

  // A page from elsewhere must not drive the player even if it learnt the token. Clients that are
  // not browsers send no Origin; they still need the token.
  bool origin_ok(SoupServerMessage* msg) const {
    const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
    if (!origin) return true;
    return origin == origin_value() || (!options.app_origin.empty() && origin == options.app_origin);
  }

  std::string origin_value() const { return "http://" + host_value(); }

  // The desktop page lives on another origin: it may read our answers.
  void allow_cross_origin(SoupServerMessage* msg) const {
    const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
    if (!origin || options.app_origin.empty() || options.app_origin != origin) return;
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin);
    soup_message_headers_replace(headers, "Vary", "Origin");
  }

  // DNS rebinding guard: only requests addressed to our own loopback socket are served.
  bool host_ok(SoupServerMessage* msg) const {
    const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
    return host && host_value() == host;
  }

  bool header_token_ok(SoupServerMessage* msg) const {
    const char* given = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), kTokenHeader);
    return given && token_equals(token, given);
  }

  // Runs as soon as the headers are in, so a request without the token is refused before its
  // body is read into memory.
  static void check_ipc(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->host_ok(msg)) return refuse_early(msg, SOUP_STATUS_FORBIDDEN, "forbidden host");
    if (!self->origin_ok(msg)) return refuse_early(msg, SOUP_STATUS_FORBIDDEN, "forbidden origin");
    self->allow_cross_origin(msg);
    if (std::string(soup_server_message_get_method(msg)) == "OPTIONS") return self->answer_preflight(msg);
    if (!self->header_token_ok(msg)) return refuse_early(msg, SOUP_STATUS_UNAUTHORIZED, "missing or invalid token");
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    goffset limit = static_cast<goffset>(self->options.max_arguments_bytes);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        soup_message_headers_get_content_length(headers) > limit)
      return refuse_early(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "arguments too large");
    // A chunked body declares no length: count it as it arrives.
    g_signal_connect_data(msg, "got-chunk", G_CALLBACK(count_chunk), new BodyCount{limit},
                          [](gpointer d, GClosure*) { delete static_cast<BodyCount*>(d); }, GConnectFlags(0));
  }

  struct BodyCount {
    goffset limit;
    goffset received = 0;
  };

  // Past the limit the body kept so far is dropped, the rest is discarded as it arrives, the
  // handler never runs and the connection closes after the answer.
  static void count_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer data) {
    auto* count = static_cast<BodyCount*>(data);
    if (count->received > count->limit) return;
    count->received += static_cast<goffset>(g_bytes_get_size(chunk));
    if (count->received <= count->limit) return;
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    soup_message_body_set_accumulate(body, FALSE);
    soup_message_body_truncate(body);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
    set_json(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, Json("arguments too large"));
  }

  // The desktop page's fetch asks first whether it may send the token header and JSON.
  void answer_preflight(SoupServerMessage* msg) const {
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_replace(headers, "Access-Control-Allow-Headers", "Content-Type, X-Vemra-Token");
    soup_message_headers_replace(headers, "Access-Control-Max-Age", "600");
    soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
  }

  // The HTTP layer still reads the body of a refused request; it is dropped as it arrives
  // instead of being kept in memory.
  static void refuse_early(SoupServerMessage* msg, unsigned status, const char* why) {
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    set_json(msg, status, Json(why));
  }

  // Pages and assets are only ever fetched; a body sent along is not kept.
  static void check_asset(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  }

  static void handle_ipc(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    static_cast<Impl*>(data)->on_ipc(msg, path);
  }

  void on_ipc(SoupServerMessage* msg, const char* path) {
    if (!host_ok(msg)) return set_json(msg, SOUP_STATUS_FORBIDDEN, Json("forbidden host"));
    if (!origin_ok(msg)) return set_json(msg, SOUP_STATUS_FORBIDDEN, Json("forbidden origin"));
    if (std::string(soup_server_message_get_method(msg)) == "OPTIONS") return;  // answered early
    if (!header_token_ok(msg)) return set_json(msg, SOUP_STATUS_UNAUTHORIZED, Json("missing or invalid token"));
    if (std::string(soup_server_message_get_method(msg)) != "POST")
      return set_json(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, Json("commands are sent with POST"));

    std::string name = std::string(path).substr(std::string("/ipc/").size());
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    Json arguments = Json::object();
    if (body->length > 0) {
      arguments = Json::parse(body->data, body->data + body->length, nullptr, false);
      if (arguments.is_discarded()) {
        if (!registry.handler(name)) return set_json(msg, SOUP_STATUS_BAD_REQUEST, Json("unknown command \"" + name + "\""));
        return set_json(msg, SOUP_STATUS_BAD_REQUEST, Json("command " + name + ": arguments are not valid JSON"));
      }
    }

    std::optional<Args> args;
    try {
      args.emplace(registry.validate(name, arguments));
    } catch (const ArgumentError& e) {
      return set_json(msg, SOUP_STATUS_BAD_REQUEST, Json(e.what()));
    }
    if (registry.exec(name) == Exec::Deferred) return start_deferred(msg, *registry.deferred_handler(name), *args);
    const Handler* handler = registry.handler(name);
    if (registry.exec(name) == Exec::Worker) return start_worker(msg, handler, std::move(*args));
    Reply reply = run_handler(*handler, *args);
    set_json(msg, reply.status, reply.body);
  }

  // The message waits, paused, until the handler answers on the main context (or the page leaves).
  void start_deferred(SoupServerMessage* msg, const DeferredHandler& handler, const Args& args) {
    struct Pending {
      SoupServerMessage* msg;
      bool done = false;
      explicit Pending(SoupServerMessage* m) : msg(static_cast<SoupServerMessage*>(g_object_ref(m))) {
        g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer d) {
                           static_cast<Pending*>(d)->done = true;
                         }),
                         this);
      }
      ~Pending() {
        g_signal_handlers_disconnect_by_data(msg, this);
        g_object_unref(msg);
      }
      void answer(unsigned status, const Json& body) {
        if (done) return;
        done = true;
        set_json(msg, status, body);
        soup_server_message_unpause(msg);
      }
    };
    auto pending = std::make_shared<Pending>(msg);
    soup_server_message_pause(msg);
    DeferredReply reply{[pending](Json value) { pending->answer(SOUP_STATUS_OK, value); },
                        [pending](CommandError e) { pending->answer(SOUP_STATUS_BAD_REQUEST, e.value); }};
    try {
      handler(args, reply);
    } catch (const CommandError& e) {
      pending->answer(SOUP_STATUS_BAD_REQUEST, e.value);
    } catch (const std::exception& e) {
      pending->answer(SOUP_STATUS_INTERNAL_SERVER_ERROR, Json("command " + args.command() + " failed: " + e.what()));
    }
  }

  void start_worker(SoupServerMessage* msg, const Handler* handler, Args args) {
    auto* job = new WorkerJob{handler, std::move(args), static_cast<SoupServerMessage*>(g_object_ref(msg)),
                              g_main_context_ref(context)};
    g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer d) {
                       static_cast<WorkerJob*>(d)->finished = true;
                     }),
                     job);
    soup_server_message_pause(msg);
    job->queued.store(true, std::memory_order_release);
    g_thread_pool_push(pool, job, nullptr);
  }

  static void run_job(gpointer data, gpointer) {
    auto* job = static_cast<WorkerJob*>(data);
    (void)job->queued.load(std::memory_order_acquire);
    job->reply = run_handler(*job->handler, job->args);
    job->answered.store(true, std::memory_order_release);
    // Answering must happen on the main context: libsoup messages are not thread-safe.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer d) -> gboolean {
          auto* j = static_cast<WorkerJob*>(d);
          (void)j->answered.load(std::memory_order_acquire);
          if (!j->finished) {
            set_json(j->msg, j->reply.status, j->reply.body);
            soup_server_message_unpause(j->msg);
          }
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer d) { delete static_cast<WorkerJob*>(d); });
    g_source_attach(source, job->context);
    g_source_unref(source);
  }

  static void handle_asset(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    static_cast<Impl*>(data)->on_asset(msg, path);
  }

  void on_asset(SoupServerMessage* msg, const char* path) {
    if (!host_ok(msg)) return set_json(msg, SOUP_STATUS_FORBIDDEN, Json("forbidden host"));
    std::string method = soup_server_message_get_method(msg);
    if (method != "GET" && method != "HEAD")
      return set_json(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, Json("method not allowed"));
    if (options.manual_page && std::string_view(path).rfind("/manual/", 0) == 0) return on_manual(msg, path);
    std::optional<Asset> asset = options.assets ? options.assets->lookup(path) : std::nullopt;
    if (!asset) return set_json(msg, SOUP_STATUS_NOT_FOUND, Json("not found"));
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    soup_message_headers_set_content_type(headers, asset->content_type.c_str(), nullptr);
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), asset->bytes);
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  }

  void on_manual(SoupServerMessage* msg, const char* path) {
    std::string lang(path + std::string("/manual/").size());
    ManualPage page = options.manual_page(lang);
    if (!page.found) return set_json(msg, SOUP_STATUS_NOT_FOUND, Json(page.html_or_error));
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Security-Policy", manual_content_security_policy().c_str());
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY, page.html_or_error.data(),
                                     page.html_or_error.size());
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  }

  // Runs when the /events request's headers are in: refuse before any upgrade happens.
  static void check_events(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->host_ok(msg)) return refuse_early(msg, SOUP_STATUS_FORBIDDEN, "forbidden host");
    if (!self->origin_ok(msg)) return refuse_early(msg, SOUP_STATUS_FORBIDDEN, "forbidden origin");
    const char* given = query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
    if (given && !token_equals(self->token, given))
      return refuse_early(msg, SOUP_STATUS_UNAUTHORIZED, "missing or invalid token");
    if (!given && self->pending_pages.size() >= self->options.max_unauthenticated_pages)
      return refuse_early(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, "too many event sockets waiting for the token");
  }

  // The upgrade is done here rather than by libsoup's WebSocket handler so the connection can run
  // over a stream that counts what has left: that is how a page's unread backlog is known.
  static void handle_events(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GList* accepted = nullptr;
    // Sets the refusal itself when the request is no WebSocket handshake.
    if (!soup_websocket_server_process_handshake(msg, nullptr, nullptr, self->websocket_extensions, &accepted))
      return;
    g_object_set_data_full(G_OBJECT(msg), kAcceptedExtensions, accepted,
                           [](gpointer list) { g_list_free_full(static_cast<GList*>(list), g_object_unref); });
    g_signal_connect(msg, "wrote-informational", G_CALLBACK(on_upgraded), self);
  }

  static void on_upgraded(SoupServerMessage* msg, gpointer data) {
    if (soup_server_message_get_status(msg) != SOUP_STATUS_SWITCHING_PROTOCOLS) return;
    auto* self = static_cast<Impl*>(data);
    g_signal_handlers_disconnect_by_func(msg, reinterpret_cast<gpointer>(on_upgraded), data);
    auto* accepted = static_cast<GList*>(g_object_steal_data(G_OBJECT(msg), kAcceptedExtensions));
    g_object_ref(msg);
    GIOStream* raw = soup_server_message_steal_connection(msg);
    GIOStream* counted = counting_io_stream_new(raw);
    g_object_unref(raw);
    const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
    SoupWebsocketConnection* page = soup_websocket_connection_new(counted, soup_server_message_get_uri(msg),
                                                                  SOUP_WEBSOCKET_CONNECTION_SERVER, origin, nullptr,
                                                                  accepted);
    g_object_unref(counted);
    self->admit(msg, page);
    g_object_unref(page);
    g_object_unref(msg);
  }

  bool query_token_ok(SoupServerMessage* msg) const {
    GUri* uri = soup_server_message_get_uri(msg);
    const char* query_text = g_uri_get_query(uri);
    bool authorised = false;
    if (query_text) {
      GHashTable* query = g_uri_parse_params(query_text, -1, "&", G_URI_PARAMS_NONE, nullptr);
      if (query) {
        const char* given = static_cast<const char*>(g_hash_table_lookup(query, "token"));
        authorised = given && token_equals(token, given);
        g_hash_table_unref(query);
      }
    }
    return authorised;
  }

  // Several handshakes may pass the early check before any of them is through: the slot is
  // checked again here, where it is taken.
  void admit(SoupServerMessage* msg, SoupWebsocketConnection* page) {
    if (query_token_ok(msg)) {
      hub.attach(page, options.event_backlog);
      return;
    }
    if (pending_pages.size() >= options.max_unauthenticated_pages) {
      soup_websocket_connection_close(page, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION,
                                      "too many event sockets waiting for the token");
      return;
    }
    PendingPage::start(this, page);
  }

  // A page that has not shown its token yet: its first text message must be the token, either
  // bare or as {"token": "..."}; it receives no events until then.
  struct PendingPage {
    Impl* host;
    SoupWebsocketConnection* page;
    guint timeout = 0;

    static void start(Impl* host, SoupWebsocketConnection* page) {
      auto* p = new PendingPage{host, static_cast<SoupWebsocketConnection*>(g_object_ref(page))};
      host->pending_pages.insert(p);
      g_signal_connect(page, "message", G_CALLBACK(on_message), p);
      g_signal_connect(page, "closed", G_CALLBACK(on_closed), p);
      GSource* source = g_timeout_source_new(static_cast<guint>(host->options.unauthenticated_timeout.count()));
      g_source_set_callback(source, on_timeout, p, nullptr);
      p->timeout = g_source_attach(source, host->context);
      g_source_unref(source);
    }

    void finish() {
      host->pending_pages.erase(this);
      g_signal_handlers_disconnect_by_data(page, this);
      if (timeout) {
        GSource* source = g_main_context_find_source_by_id(host->context, timeout);
        if (source) g_source_destroy(source);
      }
      g_object_unref(page);
      delete this;
    }

    static void on_message(SoupWebsocketConnection* page, gint type, GBytes* message, gpointer data) {
      auto* p = static_cast<PendingPage*>(data);
      bool ok = false;
      if (type == SOUP_WEBSOCKET_DATA_TEXT) {
        gsize size = 0;
        auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
        std::string text(bytes ? bytes : "", size);
        Json parsed = Json::parse(text, nullptr, false);
        if (parsed.is_object() && parsed.contains("token") && parsed["token"].is_string())
          text = parsed["token"].get<std::string>();
        ok = token_equals(p->host->token, text);
      }
      Impl* host = p->host;
      p->finish();
      if (ok)
        host->hub.attach(page, host->options.event_backlog);
      else
        soup_websocket_connection_close(page, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "missing or invalid token");
    }

    static void on_closed(SoupWebsocketConnection*, gpointer data) { static_cast<PendingPage*>(data)->finish(); }

    static gboolean on_timeout(gpointer data) {
      auto* p = static_cast<PendingPage*>(data);
      p->timeout = 0;  // this source ends by returning REMOVE
      SoupWebsocketConnection* page = static_cast<SoupWebsocketConnection*>(g_object_ref(p->page));
      p->finish();
      if (soup_websocket_connection_get_state(page) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(page, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "missing or invalid token");
      g_object_unref(page);
      return G_SOURCE_REMOVE;
    }
  };
};

IpcHost::IpcHost(const CommandRegistry& registry, EventHub& hub, IpcHostOptions options)
    : impl_(std::make_unique<Impl>(registry, hub, std::move(options))) {
  Impl& d = *impl_;
  d.token = make_token();
  d.context = g_main_context_ref_thread_default();
  d.server = soup_server_new("server-header", "vemra-player", nullptr);
  soup_server_add_early_handler(d.server, "/ipc/", Impl::check_ipc, &d, nullptr);
  soup_server_add_handler(d.server, "/ipc/", Impl::handle_ipc, &d, nullptr);
  soup_server_add_early_handler(d.server, "/events", Impl::check_events, &d, nullptr);
  soup_server_add_handler(d.server, "/events", Impl::handle_events, &d, nullptr);
  soup_server_add_early_handler(d.server, nullptr, Impl::check_asset, &d, nullptr);
  soup_server_add_handler(d.server, nullptr, Impl::handle_asset, &d, nullptr);

  GError* error = nullptr;
  GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", d.options.port);
  gboolean listening = soup_server_listen(d.server, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!listening) {
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(d.options.port) + ": " + why);
  }
  GSList* uris = soup_server_get_uris(d.server);
  d.port = uris ? static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data))) : d.options.port;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  d.csp = content_security_policy(d.port, d.options.notes_share_origin, d.options.app_origin);

  d.pool = g_thread_pool_new(Impl::run_job, &d, d.options.worker_threads > 0 ? d.options.worker_threads : 1, FALSE,
                             nullptr);
}

IpcHost::~IpcHost() = default;

uint16_t IpcHost::port() const { return impl_->port; }
const std::string& IpcHost::token() const { return impl_->token; }
std::string IpcHost::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
const std::string& IpcHost::app_origin() const { return impl_->options.app_origin; }
std::string IpcHost::page_url() const { return origin() + "/#token=" + impl_->token; }

}  // namespace vemra::app
