#include "app/share/notes_share.h"

#include <cstdio>
#include <utility>

#include <libsoup/soup.h>

#include "app/share/share_endpoint.h"

namespace vemra::app {
namespace {

constexpr guint kTimeoutSeconds = 30;

SoupSession* new_session(bool use_proxy) {
  SoupSession* s = use_proxy ? soup_session_new() : soup_session_new_with_options("proxy-resolver", nullptr, nullptr);
  soup_session_set_timeout(s, kTimeoutSeconds);
  soup_session_set_user_agent(s, "vemra-player");
  return s;
}

// One request in flight; it holds the page's answer until the service's is in.
struct ShareRequest {
  SoupMessage* msg;
  DeferredReply reply;
  std::string url;
};

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShareRequest> request(static_cast<ShareRequest*>(data));
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  if (!body) {
    std::fprintf(stderr, "[notes] sending notes to %s failed: %s\n", request->url.c_str(),
                 error ? error->message : "unknown error");
    if (error) g_error_free(error);
    g_object_unref(request->msg);
    request->reply.fail(CommandError(kShareUnreachable));
    return;
  }
  gsize size = 0;
  auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
  Json answer = {{"status", soup_message_get_status(request->msg)}, {"body", std::string(bytes ? bytes : "", size)}};
  g_bytes_unref(body);
  g_object_unref(request->msg);
  request->reply.ok(std::move(answer));
}

}  // namespace

void NotesShareClient::SessionDeleter::operator()(SoupSession* s) const {
  soup_session_abort(s);
  g_object_unref(s);
}

NotesShareClient::NotesShareClient() : session_(new_session(true)), loopback_session_(new_session(false)) {}

NotesShareClient::~NotesShareClient() = default;

void NotesShareClient::send(const std::optional<ShareSettings>& settings, const std::optional<std::string>& custom_endpoint,
                            const Json& payload, DeferredReply reply) {
  bool custom = custom_endpoint && !custom_endpoint->empty();
  if (!custom && !settings) throw CommandError(kShareNotSetUp);
  std::string why;
  std::optional<ShareEndpoint> target = parse_share_endpoint(custom ? *custom_endpoint : settings->endpoint, why);
  if (!target) throw CommandError(kShareEndpointRefusedPrefix + why);

  // The token belongs to the configured service; an address typed in Settings never sees it.
  std::string token;
  if (settings && !settings->token.empty()) {
    std::string configured_why;
    auto configured = parse_share_endpoint(settings->endpoint, configured_why);
    if (configured && configured->identity == target->identity) token = settings->token;
  }

  SoupMessage* msg = soup_message_new("POST", target->url.c_str());
  if (!msg) throw CommandError(std::string(kShareEndpointRefusedPrefix) + "not a valid address");
  // A redirect would carry the notes (and the token) to an address nobody configured.
  soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(msg);
  soup_message_headers_replace(headers, "Accept", "application/json");
  // The service reads its token from this header.
  if (!token.empty()) soup_message_headers_replace(headers, "X-Vemra-Token", token.c_str());
  std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  GBytes* body = g_bytes_new(text.data(), text.size());
  soup_message_set_request_body_from_bytes(msg, "text/plain;charset=utf-8", body);
  g_bytes_unref(body);

  auto* request = new ShareRequest{msg, std::move(reply), target->url};
  SoupSession* session = target->loopback ? loopback_session_.get() : session_.get();
  soup_session_send_and_read_async(session, msg, G_PRIORITY_DEFAULT, nullptr, on_sent, request);
}

void register_notes_share_commands(CommandRegistry& registry, NotesShareClient& client,
                                   std::function<ShareSettingsSources()> sources) {
  registry.add_deferred("notes_share_send", {{"payload", ArgType::Object}, {"endpoint", ArgType::Text, true}},
                        [&client, sources](const Args& a, DeferredReply reply) {
                          client.send(load_share_settings(sources()), a.opt_text("endpoint"), a.json("payload"),
                                      std::move(reply));
                        });
  registry.add("notes_share_status", {}, [sources](const Args&) {
    std::optional<ShareSettings> settings = load_share_settings(sources());
    std::string why;
    return Json{{"configured", settings && parse_share_endpoint(settings->endpoint, why).has_value()}};
  });
}

}  // namespace vemra::app
