#include "app/diagnostics/diagnostics_bundle.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include "app/datafolder/file_io.h"
#include "tests/support/test_support.h"

namespace {

using namespace vemra::app;
using vemra::test::TempDir;
namespace fs = std::filesystem;

const char* kTime = "2026-03-07T14:05:09Z";

std::string expected_header() {
  utsname names{};
  uname(&names);
  return std::string("VEMRA Zivada Vud diagnostics bundle\nGenerated: 2026-03-07T14:05:09Z\nVersion: 0.1.0\n"
                     "OS: linux\nArch: ") +
         names.machine + "\n";
}

const std::string kNoPayloads =
    "── Platform crash payloads ──\n(none — this build has no platform crash reporter; crashes are recorded under "
    "last panic above)";

TEST(DiagnosticsBundle, WithoutAFolderSaysNothingWasRecorded) {
  TempDir dir;
  EXPECT_EQ(build_diagnostics_bundle(dir / "diagnostics", kTime),
            expected_header() + "\n\n── last panic ──\n(none recorded)\n\n" + kNoPayloads);
}

TEST(DiagnosticsBundle, TakesThePanicAsItIsAndOnlyLowerCaseJsonPayloads) {
  TempDir dir;
  const fs::path d = dir / "diagnostics";
  fs::create_directories(d);
  ASSERT_TRUE(write_whole_file(d / "crash-reporting.flag", "1").ok());
  ASSERT_TRUE(write_whole_file(d / "last-panic.txt", "VEMRA Zivada Vud panic at 2026-03-06T10:00:00Z\nboom\n").ok());
  ASSERT_TRUE(write_whole_file(d / "SHOUTING.JSON", "{\"skip\":1}").ok());
  ASSERT_TRUE(write_whole_file(d / "metrickit-20260306-100001-00.json", "{\"crash\":true}").ok());
  EXPECT_EQ(build_diagnostics_bundle(d, kTime),
            expected_header() +
                "\n\n── last panic ──\nVEMRA Zivada Vud panic at 2026-03-06T10:00:00Z\nboom\n"
                "\n\n── Platform crash payloads ──\n── metrickit-20260306-100001-00.json ──\n{\"crash\":true}");
}

TEST(DiagnosticsBundle, EmptyAndUnreadablePayloads) {
  TempDir dir;
  const fs::path d = dir / "diagnostics";
  fs::create_directories(d);
  ASSERT_TRUE(write_whole_file(d / "empty.json", "").ok());
  ASSERT_TRUE(write_whole_file(d / "binary.json", std::string("\xff\xfe\x00", 3)).ok());  // not text
  fs::create_directories(d / "folder.json");  // cannot be read as a file
  EXPECT_EQ(build_diagnostics_bundle(d, kTime), expected_header() +
                                                    "\n\n── last panic ──\n(none recorded)\n\n"
                                                    "── Platform crash payloads ──\n── empty.json ──\n");
}

TEST(DiagnosticsBundle, SeveralPayloadsAreSeparatedByOneEmptyLine) {
  TempDir dir;
  const fs::path d = dir / "diagnostics";
  fs::create_directories(d);
  ASSERT_TRUE(write_whole_file(d / "a.json", "A").ok());
  ASSERT_TRUE(write_whole_file(d / "b.json", "B").ok());
  const std::string bundle = build_diagnostics_bundle(d, kTime);
  const bool a_first = bundle.find("── a.json ──") < bundle.find("── b.json ──");
  const std::string blocks = a_first ? "── a.json ──\nA\n\n── b.json ──\nB" : "── b.json ──\nB\n\n── a.json ──\nA";
  EXPECT_TRUE(bundle.ends_with("── Platform crash payloads ──\n" + blocks)) << bundle;
}

TEST(ExportDiagnosticsBundle, WritesTheFileAndAnswersItsPath) {
  TempDir dir;
  const std::string out = (dir / "vemra-diagnostics.txt").string();
  auto written = export_diagnostics_bundle(Result<fs::path>(dir / "data"), out);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written.value(), out);
  const std::string text = read_whole_file(out).value();
  EXPECT_TRUE(text.starts_with("VEMRA Zivada Vud diagnostics bundle\nGenerated: ")) << text;
  EXPECT_NE(text.find("(none recorded)"), std::string::npos);
}

TEST(ExportDiagnosticsBundle, Failures) {
  TempDir dir;
  auto missing_folder = export_diagnostics_bundle(Result<fs::path>(dir.path()), (dir / "nope" / "d.txt").string());
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "nope"));

  const std::string out = (dir / "d.txt").string();
  auto no_data_dir = export_diagnostics_bundle(fail("neither XDG_DATA_HOME nor HOME is set"), out);
  ASSERT_FALSE(no_data_dir.ok());
  EXPECT_EQ(no_data_dir.error(), "no app_data_dir: neither XDG_DATA_HOME nor HOME is set");
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
