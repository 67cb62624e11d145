#include <gtest/gtest.h>

#include "tests/adm/adm_fixtures.h"
#include "vemra-engine/src/adm/chunk_reader.h"

using namespace vemra;
using namespace vemra::test;

namespace {

std::string text_of(const std::optional<adm::Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<absent>"; }

struct WalkCase {
  const char* name;
  WavSpec spec;
  const char* axml;  // expected axml text, or "<absent>"
  const char* chna;
  bool has_chna;     // presence test
};

WavSpec with(Container c, std::vector<Chunk> before_data, std::vector<Chunk> after_data) {
  WavSpec s;
  s.container = c;
  s.before_data = std::move(before_data);
  s.after_data = std::move(after_data);
  return s;
}

}  // namespace

TEST(ChunkWalker, FindsChunksInContainerVariants) {
  WavSpec ff_no_ds64 = with(Container::Riff, {}, {text_chunk("chna", "CH"), text_chunk("axml", "<a/>")});
  ff_no_ds64.data_declared_size = 0xFFFFFFFFu;
  WavSpec rf64_no_ds64 = with(Container::Rf64, {}, {text_chunk("chna", "CH"), text_chunk("axml", "<a/>")});
  rf64_no_ds64.ds64 = false;
  rf64_no_ds64.riff_size_ff = true;
  const WalkCase cases[] = {
      {"riff after data", with(Container::Riff, {}, {text_chunk("axml", "<x/>"), text_chunk("chna", "CH")}), "<x/>", "CH", true},
      {"rf64 ds64 data size", with(Container::Rf64, {}, {text_chunk("chna", "CH"), text_chunk("axml", "<r/>")}), "<r/>", "CH", true},
      {"odd chunk with pad", with(Container::Riff, {text_chunk("odd ", "abc")}, {text_chunk("chna", "C"), text_chunk("axml", "<p/>")}), "<p/>", "C", true},
      {"later axml wins", with(Container::Riff, {text_chunk("axml", "<first/>")}, {text_chunk("axml", "<second/>"), text_chunk("chna", "CH")}), "<second/>", "CH", true},
      {"bw64 is not walked", with(Container::Bw64, {}, {text_chunk("chna", "CH"), text_chunk("axml", "<b/>")}), "<absent>", "<absent>", false},
      // Silence reads as zero-sized chunks, so the lenient walk still reaches the chunks after the audio.
      {"riff data 0xFFFFFFFF", ff_no_ds64, "<a/>", "CH", false},
      {"rf64 without ds64", rf64_no_ds64, "<a/>", "CH", false},
      {"no adm chunks", with(Container::Riff, {}, {}), "<absent>", "<absent>", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = write_wav(dir / "f.wav", c.spec, silence(64, 2));
    auto result = adm::read_adm_chunks_inner(path.string(), false);
    ASSERT_TRUE(std::holds_alternative<adm::AdmChunks>(result)) << std::get<std::string>(result);
    auto& chunks = std::get<adm::AdmChunks>(result);
    EXPECT_EQ(text_of(chunks.axml), c.axml);
    EXPECT_EQ(text_of(chunks.chna), c.chna);
    EXPECT_FALSE(chunks.dbmd);
    auto has = adm::wav_has_chna_chunk(path.string());
    ASSERT_TRUE(std::holds_alternative<bool>(has));
    EXPECT_EQ(std::get<bool>(has), c.has_chna);
  }
}

TEST(ChunkWalker, DbmdOnlyWhenWantedAndForTimecode) {
  TempDir dir;
  auto path = write_wav(dir / "d.wav",
                        with(Container::Riff, {text_chunk("dbmd", "DB")}, {text_chunk("axml", "<t/>"), text_chunk("chna", "CH")}),
                        silence(16, 2));
  auto all = std::get<adm::AdmChunks>(adm::read_adm_chunks_inner(path.string(), true));
  EXPECT_EQ(text_of(all.dbmd), "DB");
  auto tc = adm::read_adm_chunks_for_timecode(path.string());
  ASSERT_TRUE(tc);
  EXPECT_EQ(std::string(tc->axml.begin(), tc->axml.end()), "<t/>");
  EXPECT_EQ(text_of(tc->dbmd), "DB");

  auto plain = write_wav(dir / "p.wav", with(Container::Riff, {text_chunk("chna", "CH")}, {}), silence(16, 2));
  EXPECT_FALSE(adm::read_adm_chunks_for_timecode(plain.string()));
  EXPECT_FALSE(adm::read_adm_chunks_for_timecode((dir / "missing.wav").string()));
}

TEST(ChunkWalker, Failures) {
  TempDir dir;
  write_file(dir / "short.wav", Bytes{'R', 'I', 'F', 'F', 0, 0});
  Chunk lying = text_chunk("axml", "<doc/>");
  lying.declared_size = 1000000;
  auto truncated = write_wav(dir / "t.wav", with(Container::Riff, {}, {text_chunk("chna", "CH"), lying}), silence(8, 2));

  struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {dir / "short.wav", adm::kShortReadError},
      {truncated, adm::kShortReadError},
      {dir / "missing.wav", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto result = adm::read_adm_chunks_inner(c.path.string(), false);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), c.error);
  }
  // The presence test never reads bodies: the truncated axml does not matter to it.
  EXPECT_EQ(std::get<bool>(adm::wav_has_chna_chunk(truncated.string())), true);
  EXPECT_TRUE(std::holds_alternative<std::string>(adm::wav_has_chna_chunk((dir / "short.wav").string())));
}

TEST(ChunkWalker, PresenceTestNeedsTwentyBytes) {
  // A 12-byte RIFF header followed by a bare "chna" id: too short to hold a chunk header.
  Bytes b;
  put_id(b, "RIFF");
  put_u32(b, 12);
  put_id(b, "WAVE");
  put_id(b, "chna");
  put_u32(b, 0);
  ASSERT_EQ(b.size(), 20u);
  adm::MemorySource full(b.data(), b.size());
  EXPECT_EQ(std::get<bool>(adm::wav_has_chna_chunk(full)), true);
  adm::MemorySource shorter(b.data(), 19);
  EXPECT_EQ(std::get<bool>(adm::wav_has_chna_chunk(shorter)), false);
}

TEST(ChunkWalker, SizesNearTheLimitEndTheWalk) {
  // A chunk claiming 0xFFFFFFFE bytes, then a ds64 claiming a data size that overflows the offset.
  Bytes b;
  put_id(b, "RF64");
  put_u32(b, 0xFFFFFFFFu);
  put_id(b, "WAVE");
  put_id(b, "ds64");
  put_u32(b, 28);
  put_u64(b, 0);
  put_u64(b, UINT64_MAX - 4);
  put_u64(b, 0);
  put_u32(b, 0);
  put_id(b, "data");
  put_u32(b, 0xFFFFFFFFu);
  put_id(b, "chna");
  put_u32(b, 0);
  adm::MemorySource src(b.data(), b.size());
  auto result = adm::read_adm_chunks_inner(src, false);
  ASSERT_TRUE(std::holds_alternative<adm::AdmChunks>(result));
  EXPECT_FALSE(std::get<adm::AdmChunks>(result).chna);
  EXPECT_EQ(std::get<bool>(adm::wav_has_chna_chunk(src)), false);
}

TEST(ChunkWalker, ReadsEveryThirdPartyContainer) {
  const fs::path dir = fs::path(VEMRA_TESTDATA_DIR) / "ebu-adm-renderer";
  if (!fs::exists(dir)) GTEST_SKIP() << "third-party test data not present";
  for (const auto& entry : fs::directory_iterator(dir / "wav")) {
    SCOPED_TRACE(entry.path().filename().string());
    auto result = adm::read_adm_chunks_inner(entry.path().string(), true);
    ASSERT_TRUE(std::holds_alternative<adm::AdmChunks>(result)) << std::get<std::string>(result);
    EXPECT_FALSE(std::get<adm::AdmChunks>(result).axml);
    auto has = adm::wav_has_chna_chunk(entry.path().string());
    ASSERT_TRUE(std::holds_alternative<bool>(has));
    EXPECT_FALSE(std::get<bool>(has));
  }
  const auto bwf = (dir / "bwf" / "test_bwf.wav").string();
  auto chunks = std::get<adm::AdmChunks>(adm::read_adm_chunks_inner(bwf, false));
  ASSERT_TRUE(chunks.chna && chunks.axml);
  EXPECT_NE(text_of(chunks.axml).find("<audioFormatExtended>"), std::string::npos);
  EXPECT_EQ(std::get<bool>(adm::wav_has_chna_chunk(bwf)), true);
}
