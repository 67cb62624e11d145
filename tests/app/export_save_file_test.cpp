#include "app/shell/export_save_file.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <fstream>
#include <sstream>

#include <glib.h>
#include <gtest/gtest.h>

#include "app/ipc/command_registry.h"
#include "tests/support/test_support.h"

namespace vemra::app {
namespace {

using test::TempDir;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string error_of(const std::string& path, const std::string& data) {
  try {
    export_save_file(path, data);
  } catch (const CommandError& e) {
    return e.value.get<std::string>();
  }
  return "";
}

TEST(ExportSaveFile, WritesDecodedBytesCreatingOrTruncating) {
  TempDir dir;
  std::string path = (dir / "report.pdf").string();
  export_save_file(path, "AAEC/w==");  // 00 01 02 ff
  EXPECT_EQ(slurp(path), std::string("\x00\x01\x02\xff", 4));

  export_save_file(path, "aGk=");
  EXPECT_EQ(slurp(path), "hi");  // shorter content replaces the longer file entirely

  export_save_file(path, "");
  EXPECT_EQ(slurp(path), "");
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(ExportSaveFile, BadBase64WritesNothing) {
  TempDir dir;
  std::string fresh = (dir / "fresh.bin").string();
  std::string kept = (dir / "kept.txt").string();
  std::ofstream(kept) << "user data";
  for (const char* bad : {"not base64!", "aGk", "a", "aGk==", "aG=k", "aGl=", "====", "aGk=\n", "aGk= ", "a-_b"}) {
    SCOPED_TRACE(bad);
    std::string fresh_error = error_of(fresh, bad);
    EXPECT_EQ(fresh_error.rfind("base64 decode failed: ", 0), 0u) << fresh_error;
    EXPECT_GT(fresh_error.size(), std::string("base64 decode failed: ").size());
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_FALSE(error_of(kept, bad).empty());
    EXPECT_EQ(slurp(kept), "user data");
  }
}

TEST(ExportSaveFile, WriteFailureNamesThePath) {
  TempDir dir;
  std::string missing_folder = (dir / "no" / "such" / "out.bin").string();
  EXPECT_EQ(error_of(missing_folder, "aGk=").rfind("failed to write " + missing_folder + ": ", 0), 0u);

  std::string folder = dir.path().string();
  EXPECT_EQ(error_of(folder, "aGk=").rfind("failed to write " + folder + ": ", 0), 0u);
}

// Files in `dir` other than `keep`: a failed save leaves no partial file behind.
std::vector<std::string> others(const std::filesystem::path& dir, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != keep) names.push_back(e.path().filename().string());
  return names;
}

// A file size limit makes the write itself fail part-way (EFBIG), as a full disk would.
TEST(ExportSaveFile, AFailedWriteKeepsThePreviousFile) {
  TempDir dir;
  const std::string path = (dir / "notes.csv").string();
  std::ofstream(path) << "user data";
  const std::string big(64 * 1024, 'x');
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(big.data()), big.size());
  const std::string data = encoded;
  g_free(encoded);

  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string error = error_of(path, data);
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(error, "failed to write " + path + ": File too large (os error 27)");
  EXPECT_EQ(slurp(path), "user data");
  EXPECT_TRUE(others(dir.path(), "notes.csv").empty());
  export_save_file(path, data);  // without the limit it goes through
  EXPECT_EQ(slurp(path), big);
  EXPECT_TRUE(others(dir.path(), "notes.csv").empty());
}

TEST(ExportSaveFile, AReplacedFileKeepsItsModeAndLinks) {
  TempDir dir;
  const std::string path = (dir / "report.html").string();
  std::ofstream(path) << "old";
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  std::filesystem::create_symlink(path, dir / "latest.html");
  export_save_file((dir / "latest.html").string(), "aGk=");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "latest.html"));
  EXPECT_EQ(slurp(path), "hi");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(DecodeBase64Strict, RoundTripsEveryTailLength) {
  for (const auto& [text, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"+/+/", "\xfb\xff\xbf"}}) {
    std::string error;
    auto decoded = decode_base64_strict(text, error);
    ASSERT_TRUE(decoded) << text << ": " << error;
    EXPECT_EQ(*decoded, bytes);
  }
}

}  // namespace
}  // namespace vemra::app
