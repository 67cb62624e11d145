#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "app/datafolder/app_paths.h"
#include "app/datafolder/utc_text.h"
#include "tests/datafolder/scoped_env.h"

namespace {

using namespace vemra::app;

TEST(UtcText, FormatsKnownInstants) {
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1709210096, "2024-02-29T12:34:56Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1772892309, "2026-03-07T14:05:09Z"},
      {-5, "1970-01-01T00:00:00Z"},  // a clock before 1970
      {4102444799, "2099-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utc_timestamp(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(utc_date(c.seconds), std::string(c.text).substr(0, 10));
  }
}

TEST(AppPaths, FollowTheXdgVariablesThenHome) {
  ScopedEnv env;
  env.set("HOME", "/home/reviewer");
  env.set("XDG_DATA_HOME", "/xdg/data");
  env.set("XDG_STATE_HOME", "/xdg/state");
  EXPECT_EQ(app_data_dir().value(), "/xdg/data/com.corvane.vemra.player.pro");
  EXPECT_EQ(startup_log_dir().value(), "/xdg/state/VemraPlayerPro");

  env.set("XDG_DATA_HOME", "relative/ignored");
  env.set("XDG_STATE_HOME", nullptr);
  EXPECT_EQ(app_data_dir().value(), "/home/reviewer/.local/share/com.corvane.vemra.player.pro");
  EXPECT_EQ(startup_log_dir().value(), "/home/reviewer/.local/state/VemraPlayerPro");

  env.set("HOME", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  EXPECT_FALSE(app_data_dir().ok());
  EXPECT_FALSE(startup_log_dir().has_value());
}

}  // namespace
