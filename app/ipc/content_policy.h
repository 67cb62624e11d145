// The content security policy every served page runs under.
#pragma once
#include <cstdint>
#include <string>

namespace vemra::app {

// `notes_share_origin` is the configured notes-sharing service ("https://host[:port]"), or empty.
// A value that is not a plain origin is left out rather than allowed to alter the policy.
std::string content_security_policy(uint16_t port, const std::string& notes_share_origin);

bool is_plain_origin(const std::string& origin);

}  // namespace vemra::app
