#include "app/ipc/content_policy.h"

#include <cctype>

namespace vemra::app {

bool is_plain_origin(const std::string& origin) {
  size_t sep = origin.find("://");
  if (sep == std::string::npos) return false;
  std::string scheme = origin.substr(0, sep);
  if (scheme != "https" && scheme != "http") return false;
  std::string rest = origin.substr(sep + 3);
  if (rest.empty()) return false;
  for (char c : rest) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']')) return false;
  }
  return true;
}

std::string content_security_policy(uint16_t port, const std::string& notes_share_origin,
                                    const std::string& app_origin) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string self = app_origin.empty() ? "'self'" : "'self' " + app_origin;
  std::string connect = self + (app_origin.empty() ? "" : " http://" + host) + " ws://" + host + " ipc:";
  if (!notes_share_origin.empty() && is_plain_origin(notes_share_origin)) connect += " " + notes_share_origin;
  return "default-src " + self + "; "
         "script-src " + self + " 'unsafe-inline'; "
         "style-src " + self + " 'unsafe-inline'; "
         "img-src " + self + " data: blob:; "
         "media-src " + self + " blob:; "
         "font-src " + self + "; "
         "connect-src " + connect + "; "
         "frame-src " + self + "; "
         "frame-ancestors 'none'; "
         "object-src 'none'; "
         "base-uri 'self'; "
         "form-action 'self'";
}

std::string manual_content_security_policy() {
  return "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
         "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace vemra::app
