// The content security policy every served page runs under.
#pragma once
#include <cstdint>
#include <string>

namespace vemra::app {

// `notes_share_origin` is the configured notes-sharing service ("https://host[:port]"), or empty.
// A value that is not a plain origin is left out rather than allowed to alter the policy.
// `app_origin` is the desktop window's own origin ("vemra://app"), or empty in browser mode; a page
// on it reaches the IPC host on loopback, so connect-src names the host then.
std::string content_security_policy(uint16_t port, const std::string& notes_share_origin,
                                    const std::string& app_origin = "");

// The manual viewer: one self-contained page with its script and style inline; it loads nothing.
std::string manual_content_security_policy();

bool is_plain_origin(const std::string& origin);

}  // namespace vemra::app
