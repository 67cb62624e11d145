#include "app/shell/web_context.h"

#include <cstdlib>

#include <libsoup/soup.h>

namespace vemra::app {
namespace {

void fail(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// JavaScript string literal for a text we produce ourselves (an origin: no quotes or newlines).
std::string js_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

WebContext::WebContext(const EmbeddedAssets& assets, std::string csp, const std::filesystem::path& data_dir,
                       const std::filesystem::path& cache_dir)
    : assets_(assets), csp_(std::move(csp)) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context_, kAppScheme, &WebContext::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // A secure, CORS-enabled scheme: the page gets a real origin (local storage, fetch with CORS).
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

WebContext::~WebContext() {
  if (context_) g_object_unref(context_);
}

void WebContext::serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebContext*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  bool ours = uri && g_strcmp0(g_uri_get_host(uri), "app") == 0;
  if (uri) g_uri_unref(uri);
  if (!ours) return fail(request, "not found");
  std::optional<Asset> asset = self->assets_.lookup(webkit_uri_scheme_request_get_path(request));
  if (!asset) return fail(request, "not found");

  GInputStream* stream = g_memory_input_stream_new_from_bytes(asset->bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(asset->bytes)));
  g_object_unref(stream);
  // WebKit takes this as the bare MIME type: parameters would fail the stylesheet type check.
  const std::string mime = asset->content_type.substr(0, asset->content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_replace(headers, "Content-Security-Policy", self->csp_.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

GtkWidget* WebContext::new_page_view(const std::string& ipc_origin) const {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string source = "window.__VEMRA_DESKTOP__ = true; window.__VEMRA_IPC_ORIGIN__ = " + js_quoted(ipc_origin) + ";";
  const gchar* const only_ours[] = {"vemra://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, only_ours, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  // For diagnosing the page in the desktop window: its console goes to standard output.
  if (std::getenv("VEMRA_DEBUG_CONSOLE"))
    g_object_set(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), "enable-write-console-messages-to-stdout", TRUE, nullptr);
  return view;
}

}  // namespace vemra::app

#include <cstdlib>

#include "app/datafolder/app_paths.h"

namespace vemra::app {

WebViewFolders webview_folders() {
  WebViewFolders folders;
  auto data = app_data_dir();
  folders.data = (data.ok() ? data.value() : std::filesystem::temp_directory_path() / kAppIdentifier) / "webview";
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path cache_root = cache && *cache == '/' ? std::filesystem::path(cache)
                                     : home && *home       ? std::filesystem::path(home) / ".cache"
                                                           : std::filesystem::temp_directory_path();
  folders.cache = cache_root / kAppIdentifier / "webview";
  return folders;
}

}  // namespace vemra::app
