#include <gtest/gtest.h>

#include <cmath>

#include "tests/adm/adm_fixtures.h"
#include "vemra-engine/src/adm/adm_xml.h"

using namespace vemra;
namespace fs = std::filesystem;

namespace {

adm::AdmXmlIndex parse_ok(const std::string& xml) {
  auto r = adm::parse_axml(xml);
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  return std::holds_alternative<adm::AdmXmlIndex>(r) ? std::get<adm::AdmXmlIndex>(std::move(r)) : adm::AdmXmlIndex{};
}

// A document with one channel format "AC" holding the given blocks.
std::string channel_doc(const std::string& blocks) {
  return "<ebuCoreMain><audioFormatExtended><audioChannelFormat audioChannelFormatID=\"AC\" audioChannelFormatName=\"ch\">" +
         blocks + "</audioChannelFormat></audioFormatExtended></ebuCoreMain>";
}

const adm::AdmBlock& only_block(const adm::AdmXmlIndex& index) {
  static adm::AdmBlock empty;
  auto it = index.channel_formats.find("AC");
  if (it == index.channel_formats.end() || it->second.blocks.empty()) {
    ADD_FAILURE() << "no block";
    return empty;
  }
  return it->second.blocks.front();
}

}  // namespace

TEST(AdmTime, Forms) {
  struct {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"00:00:01.50000", 1.5},   {"00:01:00.24000S48000", 60.5}, {"01:00:00", 3600.0},
      {" 00:00:02.5 ", 2.5},     {"00:00:02.00000S48000", 2.0},  {"2.5", std::nullopt},
      {"00:00:00:01", std::nullopt}, {"-1:00:00", std::nullopt}, {"00:00:01.5S0", std::nullopt},
      {"00:00:", std::nullopt},  {"00:00:1S48000", std::nullopt}, {"100:00:00", 360000.0},
      {"100:00:01", std::nullopt}, {"00:00:abc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = adm::parse_adm_time(c.text);
    ASSERT_EQ(v.has_value(), c.seconds.has_value());
    auto exact = adm::parse_adm_time_exact(c.text);
    ASSERT_EQ(exact.has_value(), c.seconds.has_value());
    if (v) {
      EXPECT_DOUBLE_EQ(*v, *c.seconds);
      EXPECT_EQ(double(exact->num) / double(exact->den), *c.seconds);
    }
  }
  // Exact and reduced: a tenth stays a tenth, sample counts keep their rate.
  EXPECT_EQ(adm::parse_adm_time_exact("00:00:00.1"), (adm::ExactTime{1, 10}));
  EXPECT_EQ(adm::parse_adm_time_exact("00:00:00.50001"), (adm::ExactTime{50001, 100000}));
  EXPECT_EQ(adm::parse_adm_time_exact("00:00:01.1S44100"), (adm::ExactTime{44101, 44100}));
  EXPECT_EQ(adm::parse_decimal_exact("0.025"), (adm::ExactTime{1, 40}));
  EXPECT_FALSE(adm::parse_decimal_exact("-0.5"));
  EXPECT_FALSE(adm::parse_decimal_exact("."));
}

TEST(AdmXml, PositionsInBlocks) {
  struct {
    const char* name;
    std::string inner;
    adm::Position expected;
  } cases[] = {
      {"polar az first", R"(<position coordinate="azimuth">30</position><position coordinate="elevation">0</position>)", {-0.5f, 0.8660254f, 0}},
      {"polar el first", R"(<position coordinate="elevation">0</position><position coordinate="azimuth">30</position>)", {-0.5f, 0.8660254f, 0}},
      {"polar elevation only", R"(<position coordinate="elevation">90</position>)", {0, 0, 1}},
      {"cartesian full", R"(<position coordinate="X">-1</position><position coordinate="Y">1</position><position coordinate="Z">0</position>)", {-1, 1, 0}},
      {"cartesian x only", R"(<position coordinate="X">0.5</position>)", {0.5f, 1, 0}},
      {"name attribute", R"(<position name="z">0.25</position>)", {0, 1, 0.25f}},
      {"unparsable is zero", R"(<position coordinate="Y">abc</position>)", {0, 0, 0}},
      {"distance ignored", R"(<position coordinate="X">0.5</position><position coordinate="distance">0.3</position>)", {0.5f, 1, 0}},
      {"bound is a tolerance", R"(<position coordinate="azimuth">45</position><position coordinate="azimuth" bound="max">50</position><position coordinate="azimuth" bound="min">30</position>)", {-0.70710677f, 0.70710677f, 0}},
      {"undeclared prefix", R"(<p:position p:coordinate="X">0.5</p:position>)", {0.5f, 1, 0}},
      {"prefixed names", R"(<adm:position xmlns:adm="urn:x" adm:coordinate="X">0.5</adm:position>)", {0.5f, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = parse_ok(channel_doc("<audioBlockFormat>" + c.inner + "</audioBlockFormat>"));
    const auto& b = only_block(index);
    ASSERT_TRUE(b.position);
    EXPECT_NEAR(b.position->x, c.expected.x, 1e-6);
    EXPECT_NEAR(b.position->y, c.expected.y, 1e-6);
    EXPECT_NEAR(b.position->z, c.expected.z, 1e-6);
    EXPECT_EQ(index.channel_formats.at("AC").position, b.position);
  }
}

TEST(AdmXml, BlockFields) {
  auto index = parse_ok(channel_doc(
      R"(<audioBlockFormat rtime="00:00:02.00000S48000" duration="2.5"><gain unit="dB">0.5</gain>)"
      R"(<jumpPosition interpolationLength="0.005">1</jumpPosition><channelLock maxDistance="0.1">1</channelLock>)"
      R"(<objectDivergence azimuthRange="30">1.7</objectDivergence><speakerLabel>M+030</speakerLabel>)"
      R"(<zoneExclusion><zone minX="-0.5"/><zone minX="0.9" maxX="1" minY="x">ignored</zone></zoneExclusion></audioBlockFormat>)"
      R"(<audioBlockFormat><jumpPosition>true</jumpPosition><channelLock>0</channelLock><gain>loud</gain></audioBlockFormat>)"));
  const auto& cf = index.channel_formats.at("AC");
  ASSERT_EQ(cf.blocks.size(), 2u);
  const auto& b = cf.blocks[0];
  EXPECT_DOUBLE_EQ(*b.rtime, 2.0);
  EXPECT_FALSE(b.duration);
  EXPECT_FLOAT_EQ(*b.gain, 0.5f);
  EXPECT_TRUE(b.jump_position);
  EXPECT_DOUBLE_EQ(*b.interpolation_length, 0.005);
  EXPECT_TRUE(b.channel_lock);
  EXPECT_FLOAT_EQ(*b.channel_lock_max_distance, 0.1f);
  EXPECT_FLOAT_EQ(*b.divergence, 1.0f);
  EXPECT_FLOAT_EQ(*b.divergence_azimuth_range, 30.0f);
  EXPECT_EQ(*b.speaker_label, "M+030");
  ASSERT_EQ(b.zones.size(), 2u);
  EXPECT_EQ(b.zones[0], (adm::Zone{-0.5f, 1, -1, 1, -1, 1}));
  EXPECT_EQ(b.zones[1], (adm::Zone{0.9f, 1, -1, 1, -1, 1}));
  const auto& b2 = cf.blocks[1];
  EXPECT_FALSE(b2.jump_position);
  EXPECT_FALSE(b2.channel_lock);
  EXPECT_FALSE(b2.gain);
  EXPECT_FALSE(b2.rtime);
  EXPECT_EQ(cf.gain, b.gain);
}

TEST(AdmXml, IndexTablesAndReferenceOrder) {
  auto index = parse_ok(R"(<?xml version="1.0"?>
<ebuCoreMain xmlns="urn:ebu:metadata-schema:ebuCore_2017"><audioFormatExtended>
  <audioObject audioObjectID="AO_1001" audioObjectName="Dialogue">
    <audioTrackUIDRef>ATU_00000005</audioTrackUIDRef><audioTrackUIDRef>xyz</audioTrackUIDRef>
  </audioObject>
  <audioObject audioObjectID="AO_1002"><audioTrackUIDRef>ATU_00000006</audioTrackUIDRef></audioObject>
  <audioPackFormat audioPackFormatID="AP_00031001" audioPackFormatName="Pack &amp; one"/>
  <audioPackFormat audioPackFormatID="AP_00031002"></audioPackFormat>
  <audioPackFormat audioPackFormatID="AP_00031003" audioPackFormatName="kept"></audioPackFormat>
  <audioTrackFormat audioTrackFormatID="AT_1"><audioStreamFormatIDRef>AS_1</audioStreamFormatIDRef></audioTrackFormat>
  <audioStreamFormat audioStreamFormatID="AS_1"><audioTrackFormatIDRef>AT_1</audioTrackFormatIDRef><audioChannelFormatIDRef>AC_1</audioChannelFormatIDRef></audioStreamFormat>
  <audioStreamFormat audioStreamFormatID="AS_2"><audioChannelFormatIDRef>AC_2</audioChannelFormatIDRef><audioTrackFormatIDRef>AT_2</audioTrackFormatIDRef></audioStreamFormat>
  <audioTrackFormat audioTrackFormatID="AT_2"><audioStreamFormatIDRef>AS_2</audioStreamFormatIDRef></audioTrackFormat>
  <audioChannelFormat audioChannelFormatID="AC_1"/>
  <audioChannelFormat audioChannelFormatID="AC_3"></audioChannelFormat>
</audioFormatExtended></ebuCoreMain>)");
  EXPECT_EQ(index.uid_objects.size(), 2u);
  EXPECT_EQ(index.uid_objects.at("ATU_00000005"), "Dialogue");
  EXPECT_EQ(index.uid_objects.at("ATU_00000006"), "AO_1002");
  // The self-closing pack is ignored; a missing name falls back to the ID.
  EXPECT_FALSE(index.packs.count("AP_00031001"));
  EXPECT_EQ(index.packs.at("AP_00031002"), "AP_00031002");
  EXPECT_EQ(index.packs.at("AP_00031003"), "kept");
  // Track before its stream, and a stream listing its track reference first, both resolve.
  EXPECT_EQ(index.tracks.at("AT_1"), "AC_1");
  EXPECT_EQ(index.tracks.at("AT_2"), "AC_2");
  EXPECT_EQ(index.tracks.at("AS_1"), "AC_1");
  // Self-closing channel formats are ignored; a missing name falls back to the ID.
  EXPECT_FALSE(index.channel_formats.count("AC_1"));
  EXPECT_EQ(index.channel_formats.at("AC_3").name, "AC_3");
}

TEST(AdmXml, Errors) {
  struct {
    const char* name;
    std::string xml;
    const char* prefix;
  } cases[] = {
      {"unclosed", "<ebuCoreMain><audioChannelFormat>", "ADM XML parse error: "},
      {"mismatched", "<a><b></a>", "ADM XML parse error: "},
      {"undeclared entity", "<a>&nope;</a>", "ADM XML parse error: "},
      {"internal entity", "<!DOCTYPE a [<!ENTITY e \"x\">]><a><gain>&e;</gain></a>", "ADM XML text decode error: "},
      {"external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>", "ADM XML text decode error: "},
      {"empty", "", "ADM XML parse error: "},
      {"entity expansion bomb",
       "<!DOCTYPE a [<!ENTITY a0 \"xxxxxxxxxx\"><!ENTITY a1 \"&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;\">"
       "<!ENTITY a2 \"&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;\"><!ENTITY a3 \"&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;\">"
       "<!ENTITY a4 \"&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;\"><!ENTITY a5 \"&a4;&a4;&a4;&a4;&a4;&a4;&a4;&a4;\">"
       "<!ENTITY a6 \"&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;\"><!ENTITY a7 \"&a6;&a6;&a6;&a6;&a6;&a6;&a6;&a6;\">]>"
       "<a><audioPackFormat audioPackFormatID=\"&a7;\">x</audioPackFormat></a>",
       "ADM XML "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = adm::parse_axml(c.xml);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r).rfind(c.prefix, 0), 0u) << std::get<std::string>(r);
  }
}

TEST(AdmXml, ReadsEveryThirdPartyDocument) {
  const fs::path dir = fs::path(VEMRA_TESTDATA_DIR) / "ebu-adm-renderer" / "adm-xml";
  if (!fs::exists(dir)) GTEST_SKIP() << "third-party test data not present";
  size_t documents = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    auto bytes = test::read_file(entry.path());
    auto r = adm::parse_axml(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(std::holds_alternative<adm::AdmXmlIndex>(r)) << std::get<std::string>(r);
    ++documents;
  }
  EXPECT_GT(documents, 5u);
}

// Object-level data and the programme's reference screen: what the standard renderer reads
// beyond the blocks. Only the first programme counts; bad numbers fall back or stay visible as NaN.
TEST(AdmXml, ObjectAndProgrammeData) {
  const std::string doc = R"(<ebuCoreMain><audioFormatExtended version="ITU-R_BS.2076-2">
    <audioProgramme audioProgrammeID="APR_1001"><audioContentIDRef>ACO_1001</audioContentIDRef>
      <audioProgrammeReferenceScreen aspectRatio="2.39">
        <screenCentrePosition azimuth="5" elevation="-2" distance="1.5"/><screenWidth azimuth="40"/>
      </audioProgrammeReferenceScreen></audioProgramme>
    <audioProgramme audioProgrammeID="APR_1002"><audioProgrammeReferenceScreen aspectRatio="1.5"/></audioProgramme>
    <audioObject audioObjectID="AO_1001" audioObjectName="Vox" importance="4">
      <audioTrackUIDRef>ATU_00000001</audioTrackUIDRef><gain gainUnit="dB">-6</gain><mute>1</mute>
      <positionOffset coordinate="azimuth">12.5</positionOffset><positionOffset coordinate="distance">x</positionOffset>
    </audioObject>
    <audioObject audioObjectID="AO_2000" audioObjectName="Group" importance="11">
      <audioObjectIDRef>AO_1001</audioObjectIDRef><gain>0.5</gain>
      <positionOffset coordinate="X">0.25</positionOffset></audioObject>
    <audioChannelFormat audioChannelFormatID="AC"><audioBlockFormat audioBlockFormatID="AB_1">
      <gain gainUnit="dB">-3</gain><importance>7</importance></audioBlockFormat>
      <audioBlockFormat audioBlockFormatID="AB_2"><importance>2.5</importance></audioBlockFormat></audioChannelFormat>
    </audioFormatExtended></ebuCoreMain>)";
  const adm::AdmXmlIndex index = parse_ok(doc);
  EXPECT_EQ(index.version, "ITU-R_BS.2076-2");
  ASSERT_TRUE(index.reference_screen.has_value());
  adm::ReferenceScreen screen;
  screen.aspect_ratio = 2.39f;
  screen.azimuth = 5;
  screen.elevation = -2;
  screen.distance = 1.5f;
  screen.width_azimuth = 40;
  EXPECT_EQ(*index.reference_screen, screen);

  EXPECT_EQ(index.uid_object_ids.at("ATU_00000001"), "AO_1001");
  EXPECT_EQ(index.uid_objects.at("ATU_00000001"), "Vox");  // the gain text is not a track reference
  const adm::AdmObject& vox = index.objects.at("AO_1001");
  EXPECT_EQ(*vox.gain, -6.0f);
  EXPECT_EQ(vox.gain_unit, "dB");
  EXPECT_TRUE(vox.mute);
  EXPECT_EQ(vox.importance, 4);
  EXPECT_EQ(*vox.position_offset.azimuth, 12.5f);
  EXPECT_TRUE(std::isnan(*vox.position_offset.distance));
  EXPECT_FALSE(vox.position_offset.cartesian());
  const adm::AdmObject& group = index.objects.at("AO_2000");
  EXPECT_EQ(group.object_refs, std::vector<std::string>{"AO_1001"});
  EXPECT_FALSE(group.importance.has_value());  // 11 is outside 0..10
  EXPECT_EQ(*group.position_offset.x, 0.25f);

  const auto& blocks = index.channel_formats.at("AC").blocks;
  EXPECT_EQ(*blocks[0].gain, -3.0f);
  EXPECT_EQ(blocks[0].gain_unit, "dB");
  EXPECT_EQ(blocks[0].importance, 7);
  EXPECT_FALSE(blocks[1].importance.has_value());

  // A Cartesian screen, written with self-closing elements only.
  const adm::AdmXmlIndex cube = parse_ok(
      R"(<ebuCoreMain><audioFormatExtended><audioProgramme audioProgrammeID="APR_1"><audioProgrammeReferenceScreen>)"
      R"(<screenCentrePosition X="0.1" Z="0.2"/><screenWidth X="1.5"/></audioProgrammeReferenceScreen>)"
      R"(</audioProgramme></audioFormatExtended></ebuCoreMain>)");
  ASSERT_TRUE(cube.reference_screen.has_value());
  EXPECT_TRUE(cube.reference_screen->cartesian);
  EXPECT_EQ(cube.reference_screen->aspect_ratio, 1.78f);
  EXPECT_EQ(cube.reference_screen->y, 1.0f);
  EXPECT_EQ(*cube.reference_screen->width_x, 1.5f);
}

// Bounded positions keep the block's position as it is and are read as its limits; the channel's
// frequency elements are kept for telling LFE channels apart.
TEST(AdmXml, DirectSpeakersBoundsAndFrequency) {
  const adm::AdmXmlIndex index = parse_ok(channel_doc(
      R"(<audioBlockFormat audioBlockFormatID="AB_1"><position coordinate="azimuth">45</position>)"
      R"(<position coordinate="azimuth" bound="max">50</position><position coordinate="azimuth" bound="min">30</position>)"
      R"(<position coordinate="elevation" bound="max">nope</position><position coordinate="X" bound="mid">0.3</position>)"
      R"(</audioBlockFormat><frequency typeDefinition="lowPass">120</frequency><frequency typeDefinition="highPass">20</frequency>)"));
  const adm::AdmBlock& b = only_block(index);
  EXPECT_EQ(*b.azimuth, 45.0f);
  EXPECT_EQ(b.azimuth_bound, (adm::Bound{30.0f, 50.0f}));
  EXPECT_EQ(b.elevation_bound, adm::Bound{});
  EXPECT_EQ(b.x_bound, adm::Bound{});
  EXPECT_FALSE(b.elevation.has_value());
  EXPECT_EQ(*index.channel_formats.at("AC").low_pass, 120.0f);
  EXPECT_EQ(*index.channel_formats.at("AC").high_pass, 20.0f);
}

TEST(Chna, DecodesWholeRecordsOnly) {
  using test::admfx::ChnaRecord;
  std::vector<ChnaRecord> records = {{1, "ATU_00000001", "AT_00031001_01", "AP_00031001"},
                                     {2, " ATU_2 ", "AT_2", "AP_2"},
                                     {3, "ATU_00000003", "AT_00031003_01", "AP_00031003"}};
  auto body = test::admfx::chna_body(records, 10);
  body.push_back(7);  // a partial fourth record
  auto entries = adm::decode_chna(body.data(), body.size());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].uid, "ATU_00000001");
  EXPECT_EQ(entries[0].track_ref, "AT_00031001_01");
  EXPECT_EQ(entries[0].pack_ref, "AP_00031001");
  EXPECT_EQ(entries[0].track_index, 1u);
  EXPECT_EQ(entries[1].uid, "ATU_2");
  EXPECT_EQ(entries[2].track_index, 3u);
  EXPECT_EQ(adm::decode_chna(test::admfx::chna_body(records, 1).data(), 124).size(), 1u);

  const uint8_t field[6] = {'A', 0xFF, 'B', ' ', 0, 'Z'};
  EXPECT_EQ(adm::clean_fixed(field, 6), "A\xEF\xBF\xBD" "B");
}
