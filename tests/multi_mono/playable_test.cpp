#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/multi_mono/prepare.h"
#include "tests/multi_mono/fixtures.h"

namespace vemra::multi_mono {
namespace {

// Output of a shell command; the paths passed in are our own temporary files.
std::string run(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The prepared file decodes with FFmpeg, the player's decoder, as an ordinary surround WAV.
TEST(PreparedFile, DecodesAsASurroundWav) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  test::fs::create_directory(dir / "tmp");
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  struct Case {
    std::vector<std::string> tokens;
    const char* layout;
    int channels;
  };
  const Case cases[] = {{testing::kTokens51, "5.1", 6}, {testing::kTokens71, "7.1", 8}};
  for (const auto& c : cases) {
    auto paths = testing::write_set(dir.path(), std::string("S") + c.layout, c.tokens, testing::mono_spec(24), 4800);
    auto r = prepare_multi_mono_source(paths, std::nullopt);
    ASSERT_FALSE(error_of(r)) << error_of(r)->diagnostic;
    const std::string file = std::get<PreparedMultiMonoSource>(r).playback_path;
    const std::string probe =
        run("ffprobe -v error -show_entries stream=channels,channel_layout -of default=nw=1 '" + file + "'");
    EXPECT_NE(probe.find("channels=" + std::to_string(c.channels)), std::string::npos) << probe;
    EXPECT_NE(probe.find(std::string("channel_layout=") + c.layout), std::string::npos) << probe;
    const std::string pcm = run("ffmpeg -v error -i '" + file + "' -f s24le -");
    const test::Bytes bytes = test::read_file(file);
    ASSERT_EQ(pcm.size(), bytes.size() - 68);
    EXPECT_EQ(0, std::memcmp(pcm.data(), bytes.data() + 68, pcm.size()));
  }
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace vemra::multi_mono
