// Notes sharing on the native side: where the endpoint and token come from, which addresses are
// allowed, and what a loopback notes service receives.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "app/share/notes_share.h"
#include "app/share/share_endpoint.h"
#include "app/share/share_settings.h"
#include "tests/support/test_support.h"

namespace vemra::app {
namespace {

using test::TempDir;

void write_settings(const TempDir& dir, const std::string& text, mode_t mode) {
  auto file = dir / kShareSettingsFileName;
  std::ofstream(file, std::ios::trunc) << text;
  ::chmod(file.c_str(), mode);
}

TEST(ShareSettings, EnvironmentWinsThenAPrivateFile) {
  TempDir dir;
  write_settings(dir, R"({"endpoint": "https://file.example/send-notes", "token": "file-secret"})", 0600);
  ShareSettingsSources sources{"https://env.example/send-notes", "env-secret", dir.path()};

  auto from_env = load_share_settings(sources);
  ASSERT_TRUE(from_env);
  EXPECT_EQ(from_env->endpoint, "https://env.example/send-notes");
  EXPECT_EQ(from_env->token, "env-secret");

  sources.env_token.reset();
  EXPECT_EQ(load_share_settings(sources)->token, "");  // an endpoint without a token is still set up

  sources.env_endpoint.reset();
  sources.env_token = "env-secret";  // a token alone names no endpoint
  auto from_file = load_share_settings(sources);
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->endpoint, "https://file.example/send-notes");
  EXPECT_EQ(from_file->token, "file-secret");

  EXPECT_FALSE(load_share_settings(ShareSettingsSources{}));
  EXPECT_FALSE(load_share_settings(ShareSettingsSources{std::nullopt, std::nullopt, dir / "no-such-folder"}));
}

TEST(ShareSettings, RefusesAFileOthersCanReadWithoutLoggingTheToken) {
  TempDir dir;
  ShareSettingsSources sources{std::nullopt, std::nullopt, dir.path()};
  for (mode_t mode : {0640, 0604, 0660, 0620}) {
    write_settings(dir, R"({"endpoint": "https://file.example/send-notes", "token": "file-secret-1234"})", mode);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_share_settings(sources)) << std::oct << mode;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[notes]"), std::string::npos);
    EXPECT_NE(log.find("chmod 600"), std::string::npos) << log;
    EXPECT_EQ(log.find("file-secret-1234"), std::string::npos) << log;
  }
}

TEST(ShareSettings, MalformedFilesAreIgnored) {
  TempDir dir;
  ShareSettingsSources sources{std::nullopt, std::nullopt, dir.path()};
  for (const char* text : {"", "not json", "[]", R"({"token": "t"})", R"({"endpoint": 5})", R"({"endpoint": ""})",
                           R"({"endpoint": "https://a.example/", "token": 7})"}) {
    write_settings(dir, text, 0600);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_share_settings(sources)) << text;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ignored"), std::string::npos) << text;
  }
  std::filesystem::remove(dir / kShareSettingsFileName);
  std::filesystem::create_symlink("/etc/passwd", dir / kShareSettingsFileName);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_share_settings(sources));
  testing::internal::GetCapturedStderr();
}

TEST(ShareEndpoint, HttpsAnywherePlainHttpOnlyOnLoopback) {
  struct Case {
    const char* url;
    bool allowed;
    const char* identity;
  };
  const Case cases[] = {
      {"https://notes.example/send-notes", true, "https://notes.example:443/send-notes"},
      {"HTTPS://Notes.Example:443/send-notes?x=1", true, "https://notes.example:443/send-notes?x=1"},
      {"https://notes.example", true, "https://notes.example:443/"},
      {"http://127.0.0.1:8080/send-notes", true, "http://127.0.0.1:8080/send-notes"},
      {"http://127.3.4.5/x", true, "http://127.3.4.5:80/x"},
      {"http://[::1]:9000/x", true, "http://[::1]:9000/x"},
      {"http://localhost:9000/x", true, "http://localhost:9000/x"},
      {"http://notes.example/send-notes", false, ""},
      {"http://192.168.1.4/send-notes", false, ""},
      {"http://127.0.0.1.nip.io/send-notes", false, ""},
      {"https://user:pass@notes.example/", false, ""},
      {"ftp://notes.example/", false, ""},
      {"file:///etc/passwd", false, ""},
      {"javascript:alert(1)", false, ""},
      {"notes.example/send-notes", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string why;
    auto parsed = parse_share_endpoint(c.url, why);
    EXPECT_EQ(parsed.has_value(), c.allowed) << c.url << " " << why;
    if (parsed) {
      EXPECT_EQ(parsed->identity, c.identity) << c.url;
    } else {
      EXPECT_FALSE(why.empty()) << c.url;
    }
  }
}

// A notes service on 127.0.0.1, run on the test's own main context.
class FakeNotesService {
 public:
  struct Received {
    std::string path;
    std::string body;
    std::string content_type;
    std::optional<std::string> token_header;
  };

  FakeNotesService() {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, on_request, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~FakeNotesService() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The next answers, by path: status and body.
  std::map<std::string, std::pair<unsigned, std::string>> answers;
  std::vector<Received> received;

 private:
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<FakeNotesService*>(data);
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    const char* auth = soup_message_headers_get_one(headers, "X-Vemra-Token");
    const char* type = soup_message_headers_get_one(headers, "Content-Type");
    self->received.push_back({path, std::string(body->data ? body->data : "", body->length), type ? type : "",
                              auth ? std::optional<std::string>(auth) : std::nullopt});
    auto it = self->answers.find(path);
    auto [status, text] = it != self->answers.end() ? it->second : std::pair<unsigned, std::string>{200, "{\"ok\":true}"};
    if (status >= 300 && status < 400)
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Location", "/elsewhere");
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, text.data(), text.size());
  }

  SoupServer* server_ = nullptr;
  int port_ = 0;
};

// What a deferred command answered: its result, or its error text with `failed` set.
struct Outcome {
  Json value;
  bool failed = false;
};

DeferredReply capture(std::optional<Outcome>& into) {
  return {[&into](Json v) { into = Outcome{std::move(v), false}; },
          [&into](CommandError e) { into = Outcome{std::move(e.value), true}; }};
}

// Sends through the client and runs the main context until the answer is in.
Outcome send_and_wait(NotesShareClient& client, const std::optional<ShareSettings>& settings,
                      const std::optional<std::string>& endpoint, const Json& payload) {
  std::optional<Outcome> outcome;
  try {
    client.send(settings, endpoint, payload, capture(outcome));
  } catch (const CommandError& e) {
    return Outcome{e.value, true};
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (!outcome && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  if (!outcome) return Outcome{"no answer", true};
  return *outcome;
}

class NotesShareSend : public testing::Test {
 protected:
  FakeNotesService service;
  NotesShareClient client;
  Json payload = Json{{"senderEmail", "mix@studio.example"},
                      {"recipient", "eng@studio.example"},
                      {"projectName", "VEMRA Zivada Vud Mix"},
                      {"notes", Json::array({Json{{"type", "point"}, {"start", "00:00:01:00"}, {"text", "Ünïcode ✓"}}})}};
};

TEST_F(NotesShareSend, ConfiguredEndpointReceivesPayloadAndToken) {
  ShareSettings settings{service.url("/send-notes"), "s3cret-token"};
  Outcome out = send_and_wait(client, settings, std::nullopt, payload);
  ASSERT_FALSE(out.failed) << out.value.dump();
  EXPECT_EQ(out.value, (Json{{"status", 200}, {"body", "{\"ok\":true}"}}));
  ASSERT_EQ(service.received.size(), 1u);
  EXPECT_EQ(service.received[0].path, "/send-notes");
  EXPECT_EQ(Json::parse(service.received[0].body), payload);
  EXPECT_EQ(service.received[0].content_type, "text/plain;charset=utf-8");
  EXPECT_EQ(service.received[0].token_header, "s3cret-token");

  // The same address typed in Settings is the configured service.
  send_and_wait(client, settings, service.url("/send-notes"), payload);
  ASSERT_EQ(service.received.size(), 2u);
  EXPECT_EQ(service.received[1].token_header, "s3cret-token");
}

TEST_F(NotesShareSend, CustomEndpointGetsNoToken) {
  ShareSettings settings{service.url("/send-notes"), "s3cret-token"};
  Outcome out = send_and_wait(client, settings, service.url("/custom"), payload);
  ASSERT_FALSE(out.failed) << out.value.dump();
  ASSERT_EQ(service.received.size(), 1u);
  EXPECT_EQ(service.received[0].path, "/custom");
  EXPECT_EQ(Json::parse(service.received[0].body), payload);
  EXPECT_FALSE(service.received[0].token_header);

  // Without any configuration a custom address still works, without a token.
  out = send_and_wait(client, std::nullopt, service.url("/custom"), payload);
  ASSERT_FALSE(out.failed);
  EXPECT_FALSE(service.received.at(1).token_header);
  // An empty custom address means the configured one.
  send_and_wait(client, settings, std::string(), payload);
  EXPECT_EQ(service.received.at(2).token_header, "s3cret-token");
}

TEST_F(NotesShareSend, ServiceErrorsComeBackAsStatusAndBody) {
  service.answers["/send-notes"] = {422, R"({"error":"Recipient address is invalid."})"};
  service.answers["/moved"] = {307, ""};
  ShareSettings settings{service.url("/send-notes"), "s3cret-token"};
  Outcome out = send_and_wait(client, settings, std::nullopt, payload);
  ASSERT_FALSE(out.failed);
  EXPECT_EQ(out.value["status"], 422);
  EXPECT_EQ(out.value["body"], R"({"error":"Recipient address is invalid."})");

  // A redirect is answered, not followed: the token never travels to the new address.
  out = send_and_wait(client, ShareSettings{service.url("/moved"), "s3cret-token"}, std::nullopt, payload);
  ASSERT_FALSE(out.failed);
  EXPECT_EQ(out.value["status"], 307);
  ASSERT_EQ(service.received.size(), 2u);
  EXPECT_EQ(service.received[1].path, "/moved");
}

TEST_F(NotesShareSend, RefusedAddressesAndMissingSetupSendNothing) {
  ShareSettings settings{service.url("/send-notes"), "s3cret-token"};
  Outcome out = send_and_wait(client, settings, std::string("http://192.0.2.10/send-notes"), payload);
  ASSERT_TRUE(out.failed);
  EXPECT_EQ(out.value.get<std::string>().rfind(kShareEndpointRefusedPrefix, 0), 0u) << out.value.dump();

  out = send_and_wait(client, ShareSettings{"http://192.0.2.10/send-notes", "s3cret-token"}, std::nullopt, payload);
  ASSERT_TRUE(out.failed);
  EXPECT_EQ(out.value.get<std::string>().rfind(kShareEndpointRefusedPrefix, 0), 0u);

  out = send_and_wait(client, std::nullopt, std::nullopt, payload);
  ASSERT_TRUE(out.failed);
  EXPECT_EQ(out.value, kShareNotSetUp);
  EXPECT_TRUE(service.received.empty());
}

TEST_F(NotesShareSend, UnreachableServiceIsADistinctError) {
  // A port nothing listens on: take one from a service that is gone again.
  std::string closed_url;
  {
    FakeNotesService gone;
    closed_url = gone.url("/send-notes");
  }
  testing::internal::CaptureStderr();
  Outcome out = send_and_wait(client, ShareSettings{closed_url, "s3cret-token"}, std::nullopt, payload);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.failed);
  EXPECT_EQ(out.value, kShareUnreachable);
  EXPECT_EQ(log.find("s3cret-token"), std::string::npos);
}

TEST(NotesShareCommands, StatusAndSendThroughTheRegistry) {
  TempDir dir;
  FakeNotesService service;
  NotesShareClient client;
  CommandRegistry registry;
  ShareSettingsSources sources{std::nullopt, std::nullopt, dir.path()};
  register_notes_share_commands(registry, client, [&] { return sources; });
  auto status = [&] { return (*registry.handler("notes_share_status"))(registry.validate("notes_share_status", Json::object())); };
  EXPECT_EQ(status(), Json({{"configured", false}}));

  write_settings(dir, R"({"endpoint": ")" + service.url("/send-notes") + R"(", "token": "file-token"})", 0600);
  EXPECT_EQ(status(), Json({{"configured", true}}));

  std::optional<Outcome> outcome;
  Json args = {{"payload", Json{{"notes", Json::array()}}}};
  (*registry.deferred_handler("notes_share_send"))(registry.validate("notes_share_send", args), capture(outcome));
  while (!outcome) g_main_context_iteration(nullptr, TRUE);
  ASSERT_FALSE(outcome->failed) << outcome->value.dump();
  EXPECT_EQ(service.received.at(0).token_header, "file-token");

  EXPECT_THROW(registry.validate("notes_share_send", Json{{"payload", "text"}}), ArgumentError);
  EXPECT_THROW(registry.validate("notes_share_send", Json{{"payload", Json::object()}, {"endpoint", 3}}), ArgumentError);

  write_settings(dir, R"({"endpoint": "http://notes.example/send-notes"})", 0600);
  testing::internal::CaptureStderr();
  EXPECT_EQ(status(), Json({{"configured", false}}));
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace vemra::app
