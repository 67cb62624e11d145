#include "app/shell/launch_options.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace vemra::app {
namespace {

TEST(LaunchOptions, ParsesServePortHelpAndFiles) {
  LaunchOptions none = parse_launch_options({});
  EXPECT_FALSE(none.serve);
  EXPECT_FALSE(none.help);
  EXPECT_FALSE(none.port);
  EXPECT_TRUE(none.files.empty());

  LaunchOptions all = parse_launch_options({"--serve", "--port", "8123", "/music/a b.wav", "/music/c.wav"});
  EXPECT_TRUE(all.serve);
  EXPECT_EQ(all.port, 8123);
  EXPECT_EQ(all.files, (std::vector<std::string>{"/music/a b.wav", "/music/c.wav"}));

  EXPECT_EQ(parse_launch_options({"--port=65535"}).port, 65535);
  EXPECT_EQ(parse_launch_options({"--port", "0"}).port, 0);  // explicitly any free port
  EXPECT_TRUE(parse_launch_options({"--help"}).help);
  EXPECT_EQ(parse_launch_options({"--", "/x/--serve"}).files.at(0), "/x/--serve");  // a file named like an option
}

TEST(LaunchOptions, MakesRelativeFilesAbsolute) {
  LaunchOptions o = parse_launch_options({"--", "--serve", "sub/../mix.wav"});
  ASSERT_EQ(o.files.size(), 2u);
  EXPECT_EQ(o.files[0], (std::filesystem::current_path() / "--serve").string());
  EXPECT_EQ(o.files[1], (std::filesystem::current_path() / "mix.wav").string());
}

TEST(LaunchOptions, RejectsBadCommandLines) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--port"}, {"--port", "65536"}, {"--port", "-1"}, {"--port", ""}, {"--port", "80x"},
           {"--port=99999999999"}, {"--verbose"}, {""}}) {
    EXPECT_THROW(parse_launch_options(args), std::invalid_argument) << (args.empty() ? "" : args[0]);
  }
}

}  // namespace
}  // namespace vemra::app
