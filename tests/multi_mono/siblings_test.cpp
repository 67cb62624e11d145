/*
 * Exercises sibling discovery and set checking for multi-mono input. Given any one member,
 * scan_multi_mono_siblings must return the whole 5.1 or 7.1 group from the same folder in channel
 * order, or nothing when the folder holds a conflicting, mismatched or incomplete set.
 * verify_consistency is driven directly with in-memory MonoWavInfo records to pin which field it
 * reports first and how it names the offending file. The fixtures write real mono files with
 * channel tokens into a fresh temporary folder per test.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/multi_mono/siblings.h"
#include "tests/multi_mono/fixtures.h"

namespace vemra::multi_mono {
namespace {

using testing::kTokens51;
using testing::mono_spec;
using testing::write_set;

// Keeps only the file names, since the temporary folder path differs on every run.
std::vector<std::string> names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(test::fs::path(p).filename().string());
  return out;
}

TEST(SiblingScan, FindsTheSetInChannelOrder) {
  test::TempDir dir;
  const auto spec = mono_spec(24);
  // Fifty frames per file; the returned paths follow the token order, so set[0] is Show_L.wav.
  auto set = write_set(dir.path(), "Show", kTokens51, spec, 50);
  test::write_file(dir / "notes.txt", {'x'});
  // The folder now holds an entry with a member-like name, yet the result below is still 5.1.
  test::fs::create_directory(dir / "Show_Lb.wav");  // a folder is not a candidate

  auto g = scan_multi_mono_siblings(set[0]);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->layout, Layout::Surround51);
  EXPECT_EQ(g->base_name, "Show");
  EXPECT_EQ(names(g->paths), (std::vector<std::string>{"Show_L.wav", "Show_R.wav", "Show_C.wav", "Show_LFE.wav",
                                                        "Show_Ls.wav", "Show_Rs.wav"}));
  // The first entry is the exact string passed in, not a rebuilt path.
  EXPECT_EQ(g->paths[0], set[0]);  // the opened file as given
  // Only the first 31 characters are compared, which pins the key order (layout before paths)
  // without depending on the temporary folder.
  EXPECT_EQ(g->to_json().dump().substr(0, 31), R"({"layout":"surround51","paths":)");

  // Adding the back pair makes it a 7.1 set, back pair before side pair.
  test::fs::remove(dir / "Show_Lb.wav");
  write_set(dir.path(), "Show", {"Lb", "Rb"}, spec, 50);
  // Starting from the LFE file shows the group is found from any member, not only L.
  auto g71 = scan_multi_mono_siblings(set[3]);
  ASSERT_TRUE(g71);
  EXPECT_EQ(g71->layout, Layout::Surround71);
  EXPECT_EQ(names(g71->paths), (std::vector<std::string>{"Show_L.wav", "Show_R.wav", "Show_C.wav", "Show_LFE.wav",
                                                          "Show_Lb.wav", "Show_Rb.wav", "Show_Ls.wav", "Show_Rs.wav"}));
}

TEST(SiblingScan, GivesNoGroupWhenTheSetIsNotClean) {
  const auto spec = mono_spec(16);
  struct Case {
    const char* name;
    std::function<void(const test::fs::path&)> extra;
  };
  // Each change is applied to its own fresh, otherwise complete 5.1 set, so any single one must be
  // enough to make the scan fail.
  const Case cases[] = {
      {"case-insensitive duplicate", [&](const auto& d) { testing::write_mono(d / "show_LS.wav", spec, 50, 9); }},
      {"other file with a matching name", [&](const auto& d) { test::write_file(d / "Show_C.txt", {'x'}); }},
      {"different rate", [&](const auto& d) { testing::write_mono(d / "Show_R.wav", mono_spec(16, 44100), 50, 9); }},
      {"one frame short", [&](const auto& d) { testing::write_mono(d / "Show_Rs.wav", spec, 49, 9); }},
      {"member not a WAV", [&](const auto& d) { test::write_file(d / "Show_C.wav", {'n', 'o'}); }},
      {"missing member", [&](const auto& d) { test::fs::remove(d / "Show_LFE.wav"); }},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    auto set = write_set(dir.path(), "Show", kTokens51, spec, 50);
    c.extra(dir.path());
    EXPECT_FALSE(scan_multi_mono_siblings(set[0])) << c.name;
  }
  // A single file without a channel token, or one that is not a WAV.
  test::TempDir dir;
  // No channel token in the name, so no group even though the file is a valid mono WAV.
  EXPECT_FALSE(scan_multi_mono_siblings(testing::write_mono(dir / "Show.wav", spec, 10, 1)));
  test::write_file(dir / "Show_L.wav", {'x'});
  // The name carries a token but the one-byte body is not a WAV.
  EXPECT_FALSE(scan_multi_mono_siblings((dir / "Show_L.wav").string()));
}

TEST(SiblingScan, ExtensionCaseAndFolderSizeLimit) {
  test::TempDir dir;
  const auto spec = mono_spec(16);
  // Five members use the lower-case extension; the sixth is written with .WAV below and must still
  // count.
  auto set = write_set(dir.path(), "Show", {"L", "R", "C", "LFE", "Ls"}, spec, 20);
  testing::write_mono(dir / "Show_Rs.WAV", spec, 20, 7);
  ASSERT_TRUE(scan_multi_mono_siblings(set[0]));

  // 2500 empty padding entries push the folder past the scan's size limit, so the same set is no
  // longer found.
  for (int i = 0; i < 2500; ++i) test::write_file(dir / ("pad" + std::to_string(i)), {});
  EXPECT_FALSE(scan_multi_mono_siblings(set[0]));
}

TEST(SetConsistency, ReportsTheFirstDifference) {
  MonoWavInfo ref;
  ref.sample_rate = 48000;
  ref.bits = 24;
  ref.valid_bits = 24;
  ref.bytes_per_sample = 3;
  ref.frames = 1000;
  // The paths only supply names for the messages; nothing is opened.
  const std::vector<std::string> paths = {"/s/A_L.wav", "/s/A_R.wav", "/s/A_C.wav", "/s/A_LFE.wav", "/s/A_Ls.wav", "/s/A_Rs.wav"};
  struct Case {
    std::function<void(MonoWavInfo&)> change;
    ErrorCode code;
    std::string detail, diagnostic;
  };
  const Case cases[] = {
      {[](auto& i) { i.sample_rate = 44100; }, ErrorCode::SampleRateMismatch, "48000 vs 44100",
       "Sample rate mismatch: '/s/A_L.wav' is 48000 Hz, but '/s/A_C.wav' is 44100 Hz"},
      {[](auto& i) { i.format = SampleFormat::IeeeFloat; }, ErrorCode::FormatMismatch, "PCM vs float",
       "Encoding mismatch: '/s/A_L.wav' is PcmInteger, but '/s/A_C.wav' is IeeeFloat"},
      {[](auto& i) { i.bits = 16; }, ErrorCode::FormatMismatch, "24-bit vs 16-bit",
       "Bit depth mismatch: '/s/A_L.wav' is 24-bit, but '/s/A_C.wav' is 16-bit"},
      {[](auto& i) { i.valid_bits = 20; }, ErrorCode::FormatMismatch, "24 vs 20",
       "Valid bits mismatch: '/s/A_L.wav' has 24, but '/s/A_C.wav' has 20"},
      {[](auto& i) { i.frames = 999; }, ErrorCode::LengthMismatch, "1000 vs 999",
       "Sample frame count mismatch: '/s/A_L.wav' has 1000 frames, but '/s/A_C.wav' has 999 frames"},
      {[](auto& i) {  // rate is compared before length
         // Both length and rate differ, and only the rate is reported.
         i.frames = 1;
         i.sample_rate = 96000;
       },
       ErrorCode::SampleRateMismatch, "48000 vs 96000",
       "Sample rate mismatch: '/s/A_L.wav' is 48000 Hz, but '/s/A_C.wav' is 96000 Hz"},
  };
  for (const auto& c : cases) {
    // Entry 2 is altered, so the mismatch is blamed on A_C.wav and compared with the first entry,
    // A_L.wav.
    std::vector<MonoWavInfo> infos(6, ref);
    c.change(infos[2]);
    auto r = verify_consistency(infos, paths, false);
    ASSERT_TRUE(error_of(r)) << c.detail;
    EXPECT_EQ(error_of(r)->code, c.code);
    EXPECT_EQ(error_of(r)->file, "A_C.wav");
    EXPECT_EQ(error_of(r)->detail, c.detail);
    EXPECT_EQ(error_of(r)->diagnostic, c.diagnostic);
  }
  std::vector<MonoWavInfo> same(6, ref);
  auto ok = verify_consistency(same, paths, false);
  ASSERT_FALSE(error_of(ok));
  // On success the shared format comes back, here with the reference 1000 frames.
  EXPECT_EQ(std::get<MonoWavInfo>(ok).frames, 1000u);

  // With the flag set the function demands eight entries, so the same six give an InternalError
  // rather than a mismatch.
  auto wrong = verify_consistency(same, paths, true);
  ASSERT_TRUE(error_of(wrong));
  EXPECT_EQ(error_of(wrong)->code, ErrorCode::InternalError);
  EXPECT_EQ(error_of(wrong)->detail, "Expected exactly 8 metadata entries");
  EXPECT_EQ(error_of(wrong)->diagnostic, "Expected exactly 8 metadata entries");
}

}  // namespace
}  // namespace vemra::multi_mono
