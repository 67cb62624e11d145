#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "vemra-engine/src/timecode/frame_rate.h"

using namespace vemra;
using namespace vemra::test;
using namespace vemra::timecode;

namespace {

std::string axml_with_start(const std::string& start_attr) {
  return "<?xml version=\"1.0\"?><ebuCoreMain><audioFormatExtended><audioProgramme audioProgrammeID=\"APR_1001\" " +
         start_attr + ">x</audioProgramme></audioFormatExtended></ebuCoreMain>";
}

// A dbmd body: a 4-byte leading segment, then the Atmos segment with `code` at payload byte 111.
Bytes dbmd_body(uint8_t code, size_t atmos_payload = 120) {
  Bytes b = {1, 0, 0, 0x55};  // segment 1 with an empty payload and its checksum byte
  b.push_back(9);
  put_u16(b, uint16_t(atmos_payload));
  for (size_t i = 0; i < atmos_payload; ++i) b.push_back(i == 111 ? uint8_t(0xF0 | code) : 0);
  b.push_back(0);  // checksum
  b.push_back(0);  // end
  return b;
}

fs::path write_master(const fs::path& path, const std::string& axml, std::optional<Bytes> dbmd) {
  WavSpec spec;
  spec.after_data = {text_chunk("axml", axml), text_chunk("chna", "xxxx")};
  if (dbmd) spec.before_data = {Chunk{"dbmd", *dbmd, std::nullopt, true}};
  return write_wav(path, spec, silence(16, 2));
}

std::string json_of(const fs::path& p) { return to_json(read_frame_rate(p.string())).dump(); }

}  // namespace

TEST(FrameRate, DolbyMetadataCodes) {
  const std::string hour = axml_with_start(R"(start="01:00:00.00000")");
  struct {
    uint8_t code;
    const char* json;
  } cases[] = {
      {1, R"({"kind":"measured","fps":23.976023976023978,"source":"dolbyMetadata","why":null,"admStartSeconds":null})"},
      {2, R"({"kind":"measured","fps":24.0,"source":"dolbyMetadata","why":null,"admStartSeconds":null})"},
      {3, R"({"kind":"measured","fps":25.0,"source":"dolbyMetadata","why":null,"admStartSeconds":null})"},
      {5, R"({"kind":"measured","fps":29.970029970029973,"source":"dolbyMetadata","why":null,"admStartSeconds":null})"},
      {6, R"({"kind":"measured","fps":30.0,"source":"dolbyMetadata","why":null,"admStartSeconds":null})"},
      {0, R"({"kind":"unreadable","fps":null,"source":null,"why":"dolbyUnspecified","admStartSeconds":3600.0})"},
      {7, R"({"kind":"unreadable","fps":null,"source":null,"why":"dolbyUnspecified","admStartSeconds":3600.0})"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.code));
    EXPECT_EQ(json_of(write_master(dir / "m.wav", hour, dbmd_body(c.code))), c.json);
  }
  // An Atmos segment too short to hold the rate, or one whose payload runs past the body.
  EXPECT_EQ(dbmd_frame_rate(dbmd_body(3, 100)), std::nullopt);
  Bytes cut = dbmd_body(3);
  cut.resize(60);
  EXPECT_EQ(dbmd_frame_rate(cut), std::nullopt);
}

TEST(FrameRate, MasterSidecar) {
  struct {
    const char* name;
    std::string start_attr;
    const char* sidecar;  // nullptr: none
    bool nested;          // dir/Mix/Mix.atmos instead of dir/Mix.atmos
    const char* json;
  } cases[] = {
      {"none", R"(start="01:00:00.00000")", nullptr, false,
       R"({"kind":"unreadable","fps":null,"source":null,"why":"noMasterAlongside","admStartSeconds":3600.0})"},
      {"match nested", R"(start="01:00:00.00000")", "version: 1\r\nfps: 24\r\noffset: 3600.0\r\n", true,
       R"({"kind":"measured","fps":24.0,"source":"atmosMaster","why":null,"admStartSeconds":null})"},
      {"match beside", R"(start="01:00:00.00000")", "  fps:  25 \noffset: 3600.00001\n", false,
       R"({"kind":"measured","fps":25.0,"source":"atmosMaster","why":null,"admStartSeconds":null})"},
      {"offset differs", R"(start="01:00:00.00000")", "fps: 24\noffset: 3599.5\n", true,
       R"({"kind":"unreadable","fps":null,"source":null,"why":"masterDoesNotMatch","admStartSeconds":3600.0})"},
      {"no fps", R"(start="01:00:00.00000")", "fps: fast\nfps: \noffset: 3600\n", true,
       R"({"kind":"unreadable","fps":null,"source":null,"why":"masterHasNoFps","admStartSeconds":3600.0})"},
      {"first parsable fps wins", R"(start="00:00:10")", "fps: x\nfps: 50\nfps: 60\noffset: 10\n", false,
       R"({"kind":"measured","fps":50.0,"source":"atmosMaster","why":null,"admStartSeconds":null})"},
      {"sample-form start", R"(start="01:00:00.00000S48000")", "fps: 24\noffset: 3600\n", true,
       R"({"kind":"unreadable","fps":null,"source":null,"why":"masterDoesNotMatch","admStartSeconds":null})"},
      {"no offset", R"(start="01:00:00.00000")", "fps: 24\n", true,
       R"({"kind":"unreadable","fps":null,"source":null,"why":"masterDoesNotMatch","admStartSeconds":3600.0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto wav = write_master(dir / "Mix.wav", axml_with_start(c.start_attr), std::nullopt);
    if (c.sidecar) {
      fs::path side = c.nested ? dir / "Mix" / "Mix.atmos" : dir / "Mix.atmos";
      fs::create_directories(side.parent_path());
      write_file(side, Bytes(c.sidecar, c.sidecar + std::strlen(c.sidecar)));
    }
    EXPECT_EQ(json_of(wav), c.json);
  }
}

TEST(FrameRate, NotApplicableAndDocumentForms) {
  TempDir dir;
  WavSpec plain;
  auto wav = write_wav(dir / "plain.wav", plain, silence(16, 2));
  const char* na = R"({"kind":"notApplicable","fps":null,"source":null,"why":null,"admStartSeconds":null})";
  EXPECT_EQ(json_of(wav), na);
  EXPECT_EQ(json_of(dir / "missing.wav"), na);

  // A namespaced programme element has no "<audioProgramme" text, so no start.
  auto ns = write_master(dir / "ns.wav",
                         R"(<adm:ebuCoreMain xmlns:adm="urn:x"><adm:audioProgramme start="01:00:00.00000"/></adm:ebuCoreMain>)",
                         std::nullopt);
  EXPECT_EQ(json_of(ns), R"({"kind":"unreadable","fps":null,"source":null,"why":"noMasterAlongside","admStartSeconds":null})");

  // axml that is not UTF-8 reads as no fps even with a known dbmd rate.
  auto bad = write_master(dir / "bad.wav", "<a>\xFF</a>", dbmd_body(3));
  EXPECT_EQ(json_of(bad), R"({"kind":"unreadable","fps":null,"source":null,"why":"masterHasNoFps","admStartSeconds":null})");

  EXPECT_EQ(programme_start(R"(<audioProgramme start="00:01:02.5">)"), 62.5);
  EXPECT_EQ(programme_start(R"(<audioProgramme name="x"><a start="00:00:01"/>)"), std::nullopt);
  EXPECT_EQ(programme_start(R"(<audioProgramme start="1:2">)"), std::nullopt);
}
