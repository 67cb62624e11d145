// Which addresses notes may be sent to.
#pragma once
#include <optional>
#include <string>

namespace vemra::app {

struct ShareEndpoint {
  std::string url;       // as given
  std::string identity;  // scheme://host:port/path?query, host lower-case, port explicit
  bool loopback = false;
};

// https anywhere; plain http only to a loopback address (127.0.0.0/8, ::1, localhost), since the
// notes and the token would otherwise cross the network in clear. No user info in the address.
// Nothing (with the reason in `why`) for anything else.
std::optional<ShareEndpoint> parse_share_endpoint(const std::string& url, std::string& why);

}  // namespace vemra::app
