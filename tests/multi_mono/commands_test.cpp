#include <gtest/gtest.h>

#include <cstdlib>

#include "app/multi_mono/multi_mono_commands.h"
#include "tests/multi_mono/fixtures.h"

namespace vemra::app {
namespace {

namespace mt = vemra::multi_mono::testing;

class MultiMonoCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_multi_mono_commands(registry_);
    test::fs::create_directory(dir_ / "tmp");
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  void TearDown() override { unsetenv("TMPDIR"); }
  Json call(const std::string& name, const Json& args) {
    const Args validated = registry_.validate(name, args);
    return (*registry_.handler(name))(validated);
  }
  CommandRegistry registry_;
  test::TempDir dir_;
};

TEST_F(MultiMonoCommands, InspectScanPrepareOverTheRegistry) {
  // Preparing reads and writes gigabytes: it must not hold up the main loop.
  EXPECT_EQ(registry_.exec("player_prepare_multi_mono"), Exec::Worker);
  EXPECT_EQ(registry_.exec("player_inspect_multi_mono"), Exec::MainLoop);
  auto paths = mt::write_set(dir_.path(), "Mix", mt::kTokens51, mt::mono_spec(24), 64);
  const Json inspection = call("player_inspect_multi_mono", {{"paths", paths}});
  EXPECT_EQ(inspection["layout"], "surround51");
  EXPECT_EQ(inspection["fullyResolved"], true);
  EXPECT_EQ(inspection["files"][4]["channel"], "ls");

  const Json group = call("player_scan_multi_mono_siblings", {{"path", paths[0]}});
  EXPECT_EQ(group["layout"], "surround51");
  EXPECT_EQ(group["baseName"], "Mix");
  EXPECT_EQ(group["paths"].size(), 6u);
  EXPECT_TRUE(call("player_scan_multi_mono_siblings", {{"path", (dir_ / "none_L.wav").string()}}).is_null());

  const Json prepared = call("player_prepare_multi_mono", {{"paths", paths}, {"assignment", nullptr}});
  EXPECT_EQ(prepared["channels"], 6);
  EXPECT_EQ(prepared["displayName"], "Mix");
  EXPECT_TRUE(test::fs::exists(prepared["playbackPath"].get<std::string>()));
  // Absent assignment means the same as null; an explicit one reorders.
  EXPECT_EQ(call("player_prepare_multi_mono", {{"paths", paths}})["sourceKey"], prepared["sourceKey"]);
  const Json swapped = call("player_prepare_multi_mono",
                            {{"paths", paths}, {"assignment", {"r", "l", "c", "lfe", "ls", "rs"}}});
  EXPECT_EQ(swapped["sourcePaths"][0], paths[1]);
}

TEST_F(MultiMonoCommands, ErrorsAreStructuredRecordsOrBadRequests) {
  auto paths = mt::write_set(dir_.path(), "Mix", mt::kTokens51, mt::mono_spec(16), 8);
  paths.pop_back();
  try {
    call("player_inspect_multi_mono", {{"paths", paths}});
    FAIL() << "no error";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.value["code"], "wrongFileCount");
    EXPECT_EQ(e.value["detail"], "5");
    EXPECT_TRUE(e.value["file"].is_null());
    EXPECT_TRUE(e.value.contains("diagnostic"));
  }
  paths.push_back((dir_ / "Mix_Rs.wav").string());
  EXPECT_THROW(call("player_prepare_multi_mono", {{"paths", paths}, {"assignment", {"l", "r", "c", "lfe", "ls", "x"}}}),
               ArgumentError);
  EXPECT_THROW(call("player_prepare_multi_mono", {{"paths", paths}, {"assignment", {1, 2, 3, 4, 5, 6}}}), ArgumentError);
  EXPECT_THROW(call("player_inspect_multi_mono", {{"paths", "Mix_L.wav"}}), ArgumentError);
}

}  // namespace
}  // namespace vemra::app
