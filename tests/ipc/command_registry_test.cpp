#include "app/ipc/command_registry.h"

#include <gtest/gtest.h>

namespace vemra::app {
namespace {

CommandRegistry sample_registry() {
  CommandRegistry r;
  r.add("player_seek", {{"position", ArgType::Number}}, [](const Args& a) { return Json(a.number("position")); });
  r.add("player_set_channel_mutes", {{"mask", ArgType::Integer, false, 0, 4294967295LL}},
        [](const Args& a) { return Json(a.integer("mask")); });
  r.add("player_channel_test", {{"slot", ArgType::Integer, true, 0, 31}}, [](const Args& a) {
    auto slot = a.opt_integer("slot");
    return slot ? Json(*slot) : Json();
  });
  r.add("player_set_output_limiter", {{"enabled", ArgType::Boolean}}, [](const Args& a) { return Json(a.boolean("enabled")); });
  r.add("player_inspect_multi_mono", {{"paths", ArgType::TextArray}},
        [](const Args& a) { return Json(a.text_array("paths")); });
  r.add("player_set_output_device", {{"uid", ArgType::Text, true}}, [](const Args& a) {
    auto uid = a.opt_text("uid");
    return uid ? Json(*uid) : Json();
  });
  return r;
}

struct BadCase {
  const char* command;
  const char* args;
  const char* key;  // must appear in the message, as must the command
};

TEST(CommandRegistry, RejectsBadArgumentsNamingCommandAndKey) {
  CommandRegistry r = sample_registry();
  const BadCase cases[] = {
      {"player_seek", "{}", "position"},
      {"player_seek", R"({"position": "12"})", "position"},
      {"player_seek", R"({"position": null})", "position"},
      {"player_set_channel_mutes", R"({"mask": -1})", "mask"},
      {"player_set_channel_mutes", R"({"mask": 4294967296})", "mask"},
      {"player_set_channel_mutes", R"({"mask": 1.5})", "mask"},
      {"player_set_channel_mutes", R"({"mask": 1e300})", "mask"},
      {"player_set_channel_mutes", R"({"mask": 18446744073709551615})", "mask"},
      {"player_set_channel_mutes", R"({"mask": true})", "mask"},
      {"player_channel_test", R"({"slot": 32})", "slot"},
      {"player_channel_test", R"({"slot": -0.5})", "slot"},
      {"player_set_output_limiter", R"({"enabled": 1})", "enabled"},
      {"player_inspect_multi_mono", R"({"paths": ["a", 2]})", "paths"},
      {"player_inspect_multi_mono", R"({"paths": "a"})", "paths"},
      {"player_set_output_device", R"({"uid": 5})", "uid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    try {
      r.validate(c.command, Json::parse(c.args));
      ADD_FAILURE() << "accepted";
    } catch (const ArgumentError& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find(c.command), std::string::npos) << msg;
      EXPECT_NE(msg.find(std::string("\"") + c.key + "\""), std::string::npos) << msg;
    }
  }
}

TEST(CommandRegistry, AcceptsValidArgumentsAndReadsThem) {
  CommandRegistry r = sample_registry();
  auto run = [&](const std::string& name, const char* args) { return (*r.handler(name))(r.validate(name, Json::parse(args))); };
  EXPECT_EQ(run("player_seek", R"({"position": 1.25})"), Json(1.25));
  EXPECT_EQ(run("player_seek", R"({"position": 3, "extra": "ignored"})"), Json(3.0));
  EXPECT_EQ(run("player_set_channel_mutes", R"({"mask": 4294967295})"), Json(4294967295LL));
  EXPECT_EQ(run("player_set_channel_mutes", R"({"mask": 0})"), Json(0));
  EXPECT_EQ(run("player_set_channel_mutes", R"({"mask": 7.0})"), Json(7));  // whole, though written as a float
  EXPECT_EQ(run("player_channel_test", R"({"slot": null})"), Json());
  EXPECT_EQ(run("player_channel_test", "{}"), Json());
  EXPECT_EQ(run("player_channel_test", R"({"slot": 31})"), Json(31));
  EXPECT_EQ(run("player_set_output_device", "{}"), Json());
  EXPECT_EQ(run("player_inspect_multi_mono", R"({"paths": []})"), Json::array());
  EXPECT_EQ(run("player_set_output_limiter", R"({"enabled": false})"), Json(false));
}

TEST(CommandRegistry, UnknownCommandAndNonObjectArguments) {
  CommandRegistry r = sample_registry();
  try {
    r.validate("player_fly", Json::object());
    ADD_FAILURE();
  } catch (const ArgumentError& e) {
    EXPECT_NE(std::string(e.what()).find("player_fly"), std::string::npos);
  }
  EXPECT_THROW(r.validate("player_seek", Json::array({1})), ArgumentError);
  EXPECT_THROW(r.validate("player_seek", Json("x")), ArgumentError);
  EXPECT_EQ(r.handler("player_fly"), nullptr);
  EXPECT_EQ(r.exec("player_fly"), std::nullopt);
  EXPECT_EQ(r.exec("player_seek"), Exec::MainLoop);
}

}  // namespace
}  // namespace vemra::app
