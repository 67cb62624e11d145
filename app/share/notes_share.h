// Sends a notes payload to the notes-sharing service on the page's behalf, so the service's
// token never reaches the page.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ipc/command_registry.h"
#include "app/share/share_settings.h"

typedef struct _SoupSession SoupSession;

namespace vemra::app {

// Errors the page tells apart (it shows its own texts for them).
inline constexpr const char* kShareNotSetUp = "notes sharing is not set up";
inline constexpr const char* kShareUnreachable = "notes service unreachable";
inline constexpr const char* kShareEndpointRefusedPrefix = "notes sharing endpoint refused: ";

class NotesShareClient {
 public:
  // Requests run on the calling thread's default main context.
  NotesShareClient();
  ~NotesShareClient();
  NotesShareClient(const NotesShareClient&) = delete;
  NotesShareClient& operator=(const NotesShareClient&) = delete;

  // POSTs `payload` as JSON text to `custom_endpoint` when given (non-empty), else to the configured
  // endpoint. The token goes only to the endpoint it was configured for. Answers
  // {"status": HTTP status, "body": response text}, whatever the status; errors: kShareNotSetUp,
  // kShareEndpointRefusedPrefix + reason, kShareUnreachable. Redirects are not followed.
  void send(const std::optional<ShareSettings>& settings, const std::optional<std::string>& custom_endpoint,
            const Json& payload, DeferredReply reply);

 private:
  struct SessionDeleter {
    void operator()(SoupSession* s) const;
  };
  std::unique_ptr<SoupSession, SessionDeleter> session_;           // system proxy settings apply
  std::unique_ptr<SoupSession, SessionDeleter> loopback_session_;  // never through a proxy
};

// notes_share_send {payload: object, endpoint?: text} and notes_share_status {} → {configured}.
// `sources` is asked on every call, so a fixed settings file takes effect without a restart.
void register_notes_share_commands(CommandRegistry& registry, NotesShareClient& client,
                                   std::function<ShareSettingsSources()> sources);

}  // namespace vemra::app
