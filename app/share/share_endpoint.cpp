#include "app/share/share_endpoint.h"

#include <algorithm>

#include <gio/gio.h>

namespace vemra::app {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return s;
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  GInetAddress* address = g_inet_address_new_from_string(host.c_str());
  if (!address) return false;
  bool loopback = g_inet_address_get_is_loopback(address);
  g_object_unref(address);
  return loopback;
}

}  // namespace

std::optional<ShareEndpoint> parse_share_endpoint(const std::string& url, std::string& why) {
  if (url.find('\0') != std::string::npos) {
    why = "the address contains a NUL character";
    return std::nullopt;
  }
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) {
    why = "not a valid address";
    return std::nullopt;
  }
  std::string scheme = lower(g_uri_get_scheme(uri));
  const char* host_c = g_uri_get_host(uri);
  std::string host = lower(host_c ? host_c : "");
  int port = g_uri_get_port(uri);
  std::string path = g_uri_get_path(uri);
  const char* query = g_uri_get_query(uri);
  bool has_userinfo = g_uri_get_userinfo(uri) != nullptr;
  std::string identity_query = query ? std::string("?") + query : "";
  g_uri_unref(uri);

  if (scheme != "https" && scheme != "http") {
    why = "only https addresses are allowed";
    return std::nullopt;
  }
  if (host.empty()) {
    why = "the address has no host";
    return std::nullopt;
  }
  if (has_userinfo) {
    why = "the address must not carry a user name or password";
    return std::nullopt;
  }
  bool loopback = is_loopback_host(host);
  if (scheme == "http" && !loopback) {
    why = "plain http is allowed only to a loopback address; use https";
    return std::nullopt;
  }
  if (port < 0) port = scheme == "https" ? 443 : 80;
  if (path.empty()) path = "/";
  std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return ShareEndpoint{url, scheme + "://" + shown_host + ":" + std::to_string(port) + path + identity_query, loopback};
}

}  // namespace vemra::app
