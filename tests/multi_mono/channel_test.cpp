#include <gtest/gtest.h>

#include "app/multi_mono/channel.h"

namespace vemra::multi_mono {
namespace {

TEST(ChannelTokens, TablesPerLayout) {
  struct Case {
    const char* token;
    std::optional<Channel> five_one;
    std::optional<Channel> seven_one;
  };
  const Case cases[] = {
      {"L", Channel::L, Channel::L},           {" fl ", Channel::L, Channel::L},
      {"Right", Channel::R, Channel::R},       {"centre", Channel::C, Channel::C},
      {"CTR", Channel::C, Channel::C},         {"sub", Channel::Lfe, Channel::Lfe},
      {"Woofer", Channel::Lfe, Channel::Lfe},  {"Ls", Channel::Ls, Channel::Ls},
      {"lss", Channel::Ls, Channel::Ls},       {"surround_left", Channel::Ls, std::nullopt},
      {"sil", std::nullopt, Channel::Ls},      {"side_right", std::nullopt, Channel::Rs},
      {"bl", Channel::Ls, Channel::Lb},        {"BR", Channel::Rs, Channel::Rb},
      {"Lrs", std::nullopt, Channel::Lb},      {"rear_right", std::nullopt, Channel::Rb},
      {"lb", std::nullopt, Channel::Lb},       {"x", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},        {"lfe2", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_channel_token(c.token, false), c.five_one) << c.token;
    EXPECT_EQ(match_channel_token(c.token, true), c.seven_one) << c.token;
  }
}

TEST(ChannelTokens, ChannelFromFileName) {
  struct Case {
    const char* path;
    bool seven_one;
    const char* base;  // nullptr: no channel
    Channel channel;
  };
  const Case cases[] = {
      {"/m/Mix_L.wav", false, "Mix", Channel::L},
      {"/m/Mix - Rs.wav", false, "Mix", Channel::Rs},
      {"/m/Mix (LFE).wav", false, "Mix", Channel::Lfe},
      {"/m/Mix [c].WAV", false, "Mix", Channel::C},
      {"/m/Mix {R}.wav", false, "Mix", Channel::R},
      {"/m/Mix.C.wav", false, "Mix", Channel::C},
      {"/m/My Mix Ls.wav", false, "My Mix", Channel::Ls},
      {"/m/Mix_v2_final_Lrs.wav", true, "Mix_v2_final", Channel::Lb},
      {"/m/Mix_Lrs.wav", false, nullptr, Channel::L},
      {"/m/L.wav", false, nullptr, Channel::L},
      {"/m/Mix_(L).wav", false, "Mix", Channel::L},
      {"/m/Mix (take 2).wav", false, nullptr, Channel::L},
      {"/m/Mix_L", false, "Mix", Channel::L},  // no extension
      {"Mix-sub.wav", false, "Mix", Channel::Lfe},
  };
  for (const auto& c : cases) {
    auto r = parse_channel_from_path(c.path, c.seven_one);
    if (!c.base) {
      const auto* e = error_of(r);
      ASSERT_TRUE(e) << c.path;
      EXPECT_EQ(e->code, ErrorCode::NoChannelToken);
      continue;
    }
    ASSERT_FALSE(error_of(r)) << c.path << ": " << error_of(r)->diagnostic;
    const auto& p = std::get<ParsedTrackChannel>(r);
    EXPECT_EQ(p.base_name, c.base) << c.path;
    EXPECT_EQ(p.channel, c.channel) << c.path;
  }
}

TEST(ChannelTokens, ErrorsCarryTheFileName) {
  auto r = parse_channel_from_path("/m/Mix_Lrs.wav", false);
  ASSERT_TRUE(error_of(r));
  EXPECT_EQ(error_of(r)->file, "Mix_Lrs.wav");
  EXPECT_EQ(error_of(r)->detail, std::nullopt);
  EXPECT_EQ(error_of(r)->diagnostic, "Could not identify 5.1 channel token in filename: 'Mix_Lrs.wav'");

  const std::string bad = "/m/Mix_\xFF\xFE_L.wav";
  auto b = parse_channel_from_path(bad, false);
  ASSERT_TRUE(error_of(b));
  EXPECT_EQ(error_of(b)->code, ErrorCode::CorruptWav);
  EXPECT_EQ(error_of(b)->file, bad);  // the whole path when the name is not UTF-8
  EXPECT_EQ(error_of(b)->diagnostic, "Invalid file path: " + bad);
  EXPECT_EQ(error_of(b)->to_json().dump().find('\xFF'), std::string::npos);

  EXPECT_EQ(path_basename("/a/b/Mix_L.wav"), "Mix_L.wav");
  EXPECT_EQ(path_basename("Mix_L.wav"), "Mix_L.wav");
}

TEST(ChannelTokens, LayoutOrder) {
  EXPECT_EQ(layout_position(Layout::Surround71, Channel::Lb), 4u);
  EXPECT_EQ(layout_position(Layout::Surround71, Channel::Ls), 6u);
  EXPECT_EQ(layout_position(Layout::Surround51, Channel::Ls), 4u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(layout_position(Layout::Surround71, channel_at(Layout::Surround71, i)), i);
  EXPECT_EQ(channel_from_json_name("lfe"), Channel::Lfe);
  EXPECT_EQ(channel_from_json_name("LFE"), std::nullopt);
}

}  // namespace
}  // namespace vemra::multi_mono
