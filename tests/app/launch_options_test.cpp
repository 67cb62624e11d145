#include "app/shell/launch_options.h"

#include <gtest/gtest.h>

namespace vemra::app {
namespace {

TEST(LaunchOptions, ParsesServePortAndFile) {
  LaunchOptions none = parse_launch_options({});
  EXPECT_FALSE(none.serve);
  EXPECT_EQ(none.port, 0);
  EXPECT_FALSE(none.file);

  LaunchOptions all = parse_launch_options({"--serve", "--port", "8123", "/music/a b.wav"});
  EXPECT_TRUE(all.serve);
  EXPECT_EQ(all.port, 8123);
  EXPECT_EQ(all.file, "/music/a b.wav");

  EXPECT_EQ(parse_launch_options({"--port=65535"}).port, 65535);
  EXPECT_EQ(parse_launch_options({"--", "--serve"}).file, "--serve");  // a file named like an option
}

TEST(LaunchOptions, RejectsBadCommandLines) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--port"}, {"--port", "0"}, {"--port", "65536"}, {"--port", "-1"}, {"--port", ""}, {"--port", "80x"},
           {"--port=99999999999"}, {"--verbose"}, {"a.wav", "b.wav"}}) {
    EXPECT_THROW(parse_launch_options(args), std::invalid_argument) << (args.empty() ? "" : args[0]);
  }
}

}  // namespace
}  // namespace vemra::app
