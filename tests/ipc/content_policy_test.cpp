#include "app/ipc/content_policy.h"

#include <gtest/gtest.h>

namespace vemra::app {
namespace {

TEST(ContentSecurityPolicy, CarriesEveryDirectiveAndOnlyAPlainSharingOrigin) {
  std::string none = content_security_policy(4242, "");
  EXPECT_EQ(none,
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; media-src 'self' blob:; font-src 'self'; "
            "connect-src 'self' ws://127.0.0.1:4242 ipc:; frame-src 'self'; frame-ancestors 'none'; "
            "object-src 'none'; base-uri 'self'; form-action 'self'");

  EXPECT_NE(content_security_policy(4242, "https://notes.example.org:8443").find(
                "connect-src 'self' ws://127.0.0.1:4242 ipc: https://notes.example.org:8443;"),
            std::string::npos);

  // A configured value that would add or change directives is left out.
  for (const char* bad : {"https://x.org; script-src *", "https://x.org *", "javascript:alert(1)", "https://",
                          "notes.example.org", "https://x.org/path"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(content_security_policy(4242, bad), none);
  }
}

}  // namespace
}  // namespace vemra::app
