#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <cstring>
#include <thread>

#include "app/multi_mono/prepare.h"
#include "tests/multi_mono/fixtures.h"

namespace vemra::multi_mono {
namespace {

using test::Bytes;
using testing::kTokens51;
using testing::kTokens71;
using testing::mono_spec;
using testing::write_set;

uint32_t u32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
uint16_t u16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint64_t u64(const Bytes& b, size_t at) { return u32(b, at) | uint64_t(u32(b, at + 4)) << 32; }

// Each test gets its own system temporary folder, so the per-process root is private to it.
class Prepare : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    test::fs::create_directory(dir_ / "tmp");
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  PreparedMultiMonoSource prepare_ok(const std::vector<std::string>& paths,
                                     const std::optional<std::vector<Channel>>& assignment = std::nullopt) {
    auto r = prepare_multi_mono_source(paths, assignment);
    if (const auto* e = error_of(r)) {
      ADD_FAILURE() << e->diagnostic;
      return {};
    }
    return std::get<PreparedMultiMonoSource>(r);
  }
  MultiMonoError prepare_error(const std::vector<std::string>& paths,
                               const std::optional<std::vector<Channel>>& assignment = std::nullopt) {
    auto r = prepare_multi_mono_source(paths, assignment);
    if (!error_of(r)) {
      ADD_FAILURE() << "prepared";
      return MultiMonoError{ErrorCode::InternalError, {}, {}, ""};
    }
    return *error_of(r);
  }
  // Every sample of the prepared file equals the right source sample, byte for byte.
  void expect_interleaved(const Bytes& out, size_t header, const std::vector<std::string>& in_channel_order,
                          size_t frames, size_t bps) {
    const size_t n = in_channel_order.size();
    ASSERT_EQ(out.size(), header + frames * n * bps);
    for (size_t c = 0; c < n; ++c) {
      const Bytes src = test::read_file(in_channel_order[c]);
      const auto info = std::get<MonoWavInfo>(inspect_wav_file(in_channel_order[c]));
      for (size_t f = 0; f < frames; ++f)
        ASSERT_EQ(std::memcmp(&out[header + (f * n + c) * bps], &src[info.data_offset + f * bps], bps), 0)
            << "channel " << c << " frame " << f;
    }
  }
  test::TempDir dir_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(Prepare, SixFilesGiveAPlainRiffExtensibleFile) {
  // Given out of order; 5000 frames crosses the 4096-frame block.
  auto paths = write_set(dir_.path(), "Mix", {"Rs", "L", "LFE", "R", "Ls", "C"}, mono_spec(24), 5000);
  const auto p = prepare_ok(paths);
  const std::vector<std::string> ordered = {paths[1], paths[3], paths[5], paths[2], paths[4], paths[0]};
  EXPECT_EQ(p.source_paths, ordered);
  EXPECT_EQ(p.channels, 6u);
  EXPECT_EQ(p.display_name, "Mix");
  ASSERT_EQ(p.source_key.size(), 10u + 64u);
  EXPECT_EQ(p.source_key.substr(0, 10), "multimono:");
  EXPECT_EQ(test::fs::path(p.playback_path).filename().string(), p.source_key.substr(10) + ".wav");
  EXPECT_EQ(test::fs::path(p.playback_path).parent_path(), multi_mono_temp_root());

  const Bytes b = test::read_file(p.playback_path);
  const uint32_t data = 5000 * 6 * 3;
  ASSERT_GE(b.size(), 68u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(u32(b, 4), data + 60);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(b, 16), 40u);
  EXPECT_EQ(u16(b, 20), 0xFFFE);
  EXPECT_EQ(u16(b, 22), 6);
  EXPECT_EQ(u32(b, 24), 48000u);
  EXPECT_EQ(u32(b, 28), 864000u);
  EXPECT_EQ(u16(b, 32), 18);
  EXPECT_EQ(u16(b, 34), 24);
  EXPECT_EQ(u16(b, 36), 22);
  EXPECT_EQ(u16(b, 38), 24);
  EXPECT_EQ(u32(b, 40), 0x3Fu);
  const uint8_t pcm_guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  EXPECT_EQ(std::memcmp(&b[44], pcm_guid, 16), 0);
  EXPECT_EQ(std::string(b.begin() + 60, b.begin() + 64), "data");
  EXPECT_EQ(u32(b, 64), data);
  expect_interleaved(b, 68, ordered, 5000, 3);
  // No part files are left behind.
  for (const auto& e : test::fs::directory_iterator(multi_mono_temp_root()))
    EXPECT_EQ(e.path().extension(), ".wav") << e.path();

  // The prepared file passes the strict reader as a 6-channel WAV would (apart from not being mono).
  auto again = inspect_wav_file(p.playback_path);
  ASSERT_TRUE(error_of(again));
  EXPECT_EQ(error_of(again)->detail, "6");
}

TEST_F(Prepare, EightFloatFilesInSevenOneOrder) {
  auto paths = write_set(dir_.path(), "Film", kTokens71, mono_spec(32, 96000, true), 300);
  const auto p = prepare_ok(paths);
  // kTokens71 is L R C LFE Ls Rs Lb Rb; the file holds L R C LFE Lb Rb Ls Rs.
  const std::vector<std::string> ordered = {paths[0], paths[1], paths[2], paths[3], paths[6], paths[7], paths[4], paths[5]};
  EXPECT_EQ(p.source_paths, ordered);
  EXPECT_EQ(p.channels, 8u);
  const Bytes b = test::read_file(p.playback_path);
  ASSERT_GE(b.size(), 68u);
  EXPECT_EQ(u16(b, 20), 0xFFFE);
  EXPECT_EQ(u16(b, 22), 8);
  EXPECT_EQ(u32(b, 40), 0x63Fu);
  EXPECT_EQ(b[44], 3);  // IEEE float sub-format
  expect_interleaved(b, 68, ordered, 300, 4);
  EXPECT_EQ(p.to_json().dump().substr(0, 16), R"({"playbackPath":)");
}

TEST_F(Prepare, ReusesAnIdenticalSetAndRekeysATouchedOne) {
  auto paths = write_set(dir_.path(), "Mix", kTokens51, mono_spec(16), 100);
  const auto first = prepare_ok(paths);
  struct stat before {};
  ASSERT_EQ(stat(first.playback_path.c_str(), &before), 0);
  const auto second = prepare_ok(paths);
  EXPECT_EQ(second.playback_path, first.playback_path);
  EXPECT_EQ(second.source_key, first.source_key);
  struct stat after {};
  ASSERT_EQ(stat(second.playback_path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "an identical set is not written again";

  // Same content, new modification time: a new key and a new file.
  struct utimbuf t {1000000000, 1000000000};
  ASSERT_EQ(utime(paths[2].c_str(), &t), 0);
  const auto third = prepare_ok(paths);
  EXPECT_NE(third.source_key, first.source_key);
  EXPECT_NE(third.playback_path, first.playback_path);

  // A prepared file of the wrong length is rewritten, not reused.
  test::write_file(third.playback_path, {'x'});
  const auto fourth = prepare_ok(paths);
  EXPECT_EQ(fourth.playback_path, third.playback_path);
  EXPECT_EQ(test::fs::file_size(fourth.playback_path), 68u + 100 * 6 * 2);
}

TEST_F(Prepare, ChannelAssignmentFromTheUser) {
  auto paths = write_set(dir_.path(), "Take", {"a", "b", "c", "d", "e", "f"}, mono_spec(16), 10);
  using C = Channel;
  // Files named without tokens: the user's choice decides the order.
  const auto p = prepare_ok(paths, std::vector<C>{C::Rs, C::Ls, C::Lfe, C::C, C::R, C::L});
  EXPECT_EQ(p.source_paths, (std::vector<std::string>{paths[5], paths[4], paths[3], paths[2], paths[1], paths[0]}));
  EXPECT_EQ(p.display_name, "Take_");  // longest common stem prefix

  struct Case {
    std::vector<C> assignment;
    ErrorCode code;
    std::string detail, diagnostic;
  };
  const Case cases[] = {
      {{C::L, C::R, C::C, C::Lfe, C::Ls, C::Ls}, ErrorCode::DuplicateChannel, "Ls",
       "Channel 'Ls' appears more than once in the assignment"},
      {{C::L, C::R, C::C, C::Lfe, C::Ls}, ErrorCode::WrongFileCount, "assignment length 5 != layout 5.1 count 6",
       "Assignment must have exactly 6 entries for 5.1 layout"},
      {{C::L, C::R, C::C, C::Lfe, C::Ls, C::Lb}, ErrorCode::MissingChannel, "Lb",
       "Channel 'Lb' is not part of the 5.1 layout"},
  };
  for (const auto& c : cases) {
    const auto e = prepare_error(paths, c.assignment);
    EXPECT_EQ(e.code, c.code) << c.diagnostic;
    EXPECT_EQ(e.detail, c.detail);
    EXPECT_EQ(e.diagnostic, c.diagnostic);
  }
}

TEST_F(Prepare, ChannelsFromNamesAndSetErrors) {
  const auto spec = mono_spec(16);
  // Base names are compared ignoring case.
  auto mixed = write_set(dir_.path(), "Show", {"L", "C", "LFE", "Ls", "Rs"}, spec, 10);
  mixed.push_back(testing::write_mono(dir_ / "show_R.wav", spec, 10, 99));
  EXPECT_EQ(prepare_ok(mixed).display_name, "Show");

  auto other = mixed;
  other[5] = testing::write_mono(dir_ / "Other_R.wav", spec, 10, 98);
  auto e = prepare_error(other);
  EXPECT_EQ(e.code, ErrorCode::MismatchedBaseName);
  EXPECT_EQ(e.detail, "'Show' vs 'Other'");
  EXPECT_EQ(e.diagnostic, "Mismatched base names in 5.1 files: 'Show' vs 'Other'");

  auto twice = mixed;
  twice[5] = testing::write_mono(dir_ / "Show_FL.wav", spec, 10, 97);
  e = prepare_error(twice);
  EXPECT_EQ(e.code, ErrorCode::DuplicateChannel);
  EXPECT_EQ(e.detail, "L");
  EXPECT_EQ(e.diagnostic, "Duplicate channel 'L' found in file: " + twice[5]);

  auto untagged = mixed;
  untagged[5] = testing::write_mono(dir_ / "Show.wav", spec, 10, 96);
  EXPECT_EQ(prepare_error(untagged).code, ErrorCode::NoChannelToken);

  auto shorter = mixed;
  shorter[2] = testing::write_mono(dir_ / "Show_LFE.wav", spec, 9, 95);
  e = prepare_error(shorter);
  EXPECT_EQ(e.code, ErrorCode::LengthMismatch);
  EXPECT_EQ(e.detail, "10 vs 9");

  EXPECT_EQ(prepare_error({mixed.begin(), mixed.begin() + 5}).code, ErrorCode::WrongFileCount);
}

TEST_F(Prepare, TempRootMustBeAPrivateFolder) {
  auto paths = write_set(dir_.path(), "Mix", kTokens51, mono_spec(16), 10);
  const auto root = multi_mono_temp_root();
  const std::string shown = "\"" + root.string() + "\"";

  test::write_file(root, {'x'});
  auto e = prepare_error(paths);
  EXPECT_EQ(e.code, ErrorCode::InternalError);
  EXPECT_EQ(e.detail, "temp root " + shown + " exists but is not a directory");
  EXPECT_EQ(e.diagnostic, "Temp root '" + shown + "' exists but is not a directory");
  EXPECT_EQ(e.to_json()["file"], nullptr);
  test::fs::remove(root);

  test::fs::create_directory(dir_ / "elsewhere");
  test::fs::create_directory_symlink(dir_ / "elsewhere", root);
  e = prepare_error(paths);
  EXPECT_EQ(e.code, ErrorCode::InternalError);
  EXPECT_EQ(e.detail, "temp root " + shown + " is a symlink");
  EXPECT_EQ(e.diagnostic, "Temp root '" + shown + "' is a symlink, which is rejected for security");
  EXPECT_TRUE(test::fs::is_empty(dir_ / "elsewhere")) << "nothing is written through the link";
  test::fs::remove(root);

  // A folder others may write into could have links planted in it.
  test::fs::create_directory(root);
  test::fs::permissions(root, test::fs::perms::all);
  e = prepare_error(paths);
  EXPECT_EQ(e.code, ErrorCode::InternalError);
  EXPECT_EQ(e.detail, "temp root " + shown + " is not private to this user");
  EXPECT_TRUE(test::fs::is_empty(root));

  // Created by us, it is private.
  test::fs::remove(root);
  prepare_ok(paths);
  EXPECT_EQ(test::fs::status(root).permissions() & (test::fs::perms::group_write | test::fs::perms::others_write),
            test::fs::perms::none);
}

TEST_F(Prepare, FailedWriteLeavesNoPartFile) {
  auto paths = write_set(dir_.path(), "Mix", kTokens51, mono_spec(16), 5000);
  const auto first = prepare_ok(paths);
  // A folder where the prepared file belongs: the final rename fails after the part was written.
  test::fs::remove(first.playback_path);
  test::fs::create_directory(first.playback_path);
  test::write_file(test::fs::path(first.playback_path) / "keep", {'k'});
  const auto e = prepare_error(paths);
  EXPECT_EQ(e.code, ErrorCode::InternalError);
  ASSERT_TRUE(e.detail);
  EXPECT_EQ(e.detail->rfind("rename ", 0), 0u) << *e.detail;
  EXPECT_EQ(e.diagnostic.rfind("Failed renaming part file to '" + first.playback_path + "': ", 0), 0u) << e.diagnostic;
  for (const auto& entry : test::fs::directory_iterator(multi_mono_temp_root()))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  EXPECT_TRUE(test::fs::exists(test::fs::path(first.playback_path) / "keep"));
}

TEST_F(Prepare, ConcurrentPreparationsAgree) {
  auto paths = write_set(dir_.path(), "Mix", kTokens51, mono_spec(24), 20000);
  PreparedMultiMonoSource a, b;
  std::thread t([&] { a = prepare_ok(paths); });
  b = prepare_ok(paths);
  t.join();
  EXPECT_EQ(a.playback_path, b.playback_path);
  EXPECT_EQ(test::fs::file_size(a.playback_path), 68u + 20000 * 6 * 3);
  for (const auto& e : test::fs::directory_iterator(multi_mono_temp_root()))
    EXPECT_EQ(e.path().extension(), ".wav") << e.path();
}

// The key is SHA-256 over the stream the format defines, computed here independently, and the
// samples land byte for byte whatever the block size (frame counts that end mid-block, every
// container width).
TEST_F(Prepare, KeyAndSamplesAreExactAcrossBlocksAndWidths) {
  struct Case {
    uint16_t bits;
    bool is_float;
    size_t frames;
    const std::vector<std::string>* tokens;
  };
  const Case cases[] = {{24, false, 70001, &kTokens71}, {16, false, 131073, &kTokens51},
                        {32, true, 40000, &kTokens51}, {32, false, 9001, &kTokens71}};
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.bits) + " bits");
    const auto folder = dir_ / std::to_string(n++);
    test::fs::create_directory(folder);
    auto paths = write_set(folder, "Set", *k.tokens, mono_spec(k.bits, 48000, k.is_float), k.frames);
    const auto p = prepare_ok(paths);
    ASSERT_EQ(p.source_paths.size(), paths.size());

    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ASSERT_EQ(EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr), 1);
    auto put = [&](const void* d, size_t len) { EVP_DigestUpdate(md.get(), d, len); };
    auto put_le = [&](uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) {
        const uint8_t b = uint8_t(v >> (8 * i));
        put(&b, 1);
      }
    };
    put("vemra_multimono_v2:", 19);
    for (const auto& path : p.source_paths) {
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      put(path.data(), path.size());
      put(":", 1);
      put_le(uint64_t(st.st_size), 8);
      put_le(uint64_t(st.st_mtim.tv_sec), 8);
      put_le(uint64_t(st.st_mtim.tv_nsec), 4);
      const Bytes content = test::read_file(path);
      put(content.data(), content.size());
    }
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md.get(), digest, &len);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
      static const char kHex[] = "0123456789abcdef";
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 15];
    }
    EXPECT_EQ(p.source_key, "multimono:" + hex);
    expect_interleaved(test::read_file(p.playback_path), 68, p.source_paths, k.frames, k.bits / 8);
  }
}

TEST(PreparedHeader, SwitchesToRf64WhenRiffCannotHoldTheFile) {
  EXPECT_FALSE(needs_rf64(0xFFFFFFABull));
  EXPECT_TRUE(needs_rf64(0xFFFFFFACull));
  EXPECT_EQ(multi_mono_header_size(0xFFFFFFABull), 68u);
  EXPECT_EQ(multi_mono_header_size(0xFFFFFFACull), 104u);

  InterleavedFormat f;
  f.channels = 8;
  f.bits = 24;
  f.valid_bits = 24;
  f.sample_rate = 48000;
  f.frames = 200000000;  // 4.8 GB of 8-channel 24-bit
  Bytes h;
  for (const auto& field : multi_mono_header(f)) h.insert(h.end(), field.bytes.begin(), field.bytes.end());
  ASSERT_EQ(h.size(), 104u);
  const uint64_t data = f.data_size();
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RF64");
  EXPECT_EQ(u32(h, 4), 0xFFFFFFFFu);
  EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEds64");
  EXPECT_EQ(u32(h, 16), 28u);
  EXPECT_EQ(u64(h, 20), data + 96);
  EXPECT_EQ(u64(h, 28), data);
  EXPECT_EQ(u64(h, 36), 200000000u);
  EXPECT_EQ(u32(h, 44), 0u);
  EXPECT_EQ(std::string(h.begin() + 48, h.begin() + 52), "fmt ");
  EXPECT_EQ(u32(h, 52), 40u);
  EXPECT_EQ(u16(h, 56), 0xFFFE);
  EXPECT_EQ(u16(h, 58), 8);
  EXPECT_EQ(u32(h, 76), 0x63Fu);
  EXPECT_EQ(std::string(h.begin() + 96, h.begin() + 100), "data");
  EXPECT_EQ(u32(h, 100), 0xFFFFFFFFu);

  // The same format just below the limit is plain RIFF with the 68-byte header.
  f.frames = 1000;
  size_t size = 0;
  for (const auto& field : multi_mono_header(f)) size += field.bytes.size();
  EXPECT_EQ(size, 68u);
}

}  // namespace
}  // namespace vemra::multi_mono
