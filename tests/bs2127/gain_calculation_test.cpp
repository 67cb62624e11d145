#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "native/bs2127/object_gains.h"
#include "tests/bs2127/bs2127_data.h"

using namespace vemra::bs2127;
using nlohmann::json;
using vemra::bs2127::test::close;

namespace {

// Reads the reference renderer's serialised metadata; fields at their defaults are left out there.
Position read_position(const json& j) {
  if (j.at("_type") == "ObjectPolarPosition")
    return PolarPosition{j.at("azimuth").get<double>(), j.at("elevation").get<double>(), j.value("distance", 1.0)};
  return CartesianPosition{j.at("X").get<double>(), j.at("Y").get<double>(), j.at("Z").get<double>()};
}

Screen read_screen(const json& j) {
  if (j.at("_type") == "PolarScreen") {
    const json& c = j.at("centrePosition");
    return PolarScreen{j.at("aspectRatio").get<double>(), c.at("azimuth").get<double>(),
                       c.at("elevation").get<double>(), c.value("distance", 1.0), j.at("widthAzimuth").get<double>()};
  }
  const json& c = j.at("centrePosition");
  return CartesianScreen{j.at("aspectRatio").get<double>(),
                         {c.at("X").get<double>(), c.at("Y").get<double>(), c.at("Z").get<double>()},
                         j.at("widthX").get<double>()};
}

std::string text_or_empty(const json& j, const char* key) {
  return j.contains(key) && j.at(key).is_string() ? j.at(key).get<std::string>() : std::string();
}

void read_record(const json& record, ObjectBlock& block, ObjectContext& object) {
  const json& b = record.at("block_format");
  const json& pos = b.at("position");
  block.position = read_position(pos);
  if (pos.contains("screenEdgeLock")) {
    block.screen_edge_lock.horizontal = text_or_empty(pos.at("screenEdgeLock"), "horizontal");
    block.screen_edge_lock.vertical = text_or_empty(pos.at("screenEdgeLock"), "vertical");
  }
  block.cartesian = b.value("cartesian", false);
  block.width = b.value("width", 0.0);
  block.height = b.value("height", 0.0);
  block.depth = b.value("depth", 0.0);
  block.gain = b.value("gain", 1.0);
  block.diffuse = b.value("diffuse", 0.0);
  block.screen_ref = b.value("screenRef", false);
  if (b.contains("channelLock") && !b.at("channelLock").is_null()) {
    const json& l = b.at("channelLock");
    block.channel_lock = ChannelLock{};
    if (l.contains("maxDistance") && !l.at("maxDistance").is_null())
      block.channel_lock->max_distance = l.at("maxDistance").get<double>();
  }
  if (b.contains("objectDivergence") && !b.at("objectDivergence").is_null()) {
    const json& d = b.at("objectDivergence");
    block.divergence = ObjectDivergence{d.at("value").get<double>(), {}, {}};
    if (d.contains("azimuthRange") && !d.at("azimuthRange").is_null())
      block.divergence->azimuth_range = d.at("azimuthRange").get<double>();
    if (d.contains("positionRange") && !d.at("positionRange").is_null())
      block.divergence->position_range = d.at("positionRange").get<double>();
  }
  for (const json& z : b.value("zoneExclusion", json::array())) {
    if (z.at("_type") == "CartesianZone")
      block.zone_exclusion.push_back(CartesianZone{z.at("minX").get<double>(), z.at("minY").get<double>(),
                                                   z.at("minZ").get<double>(), z.at("maxX").get<double>(),
                                                   z.at("maxY").get<double>(), z.at("maxZ").get<double>()});
    else
      block.zone_exclusion.push_back(PolarZone{z.at("minElevation").get<double>(), z.at("maxElevation").get<double>(),
                                               z.at("minAzimuth").get<double>(), z.at("maxAzimuth").get<double>()});
  }
  const json& extra = record.at("extra_data");
  if (extra.contains("reference_screen") && !extra.at("reference_screen").is_null())
    object.reference_screen = read_screen(extra.at("reference_screen"));
}

}  // namespace

// The reference renderer's 1072 recorded cases on 4+5+0, both paths and every feature mixed.
TEST(ObjectGains, MatchesReferenceCases) {
  const auto dir = test::conformance_dir() / "gain_calc_pvs";
  std::ifstream inputs(dir / "inputs.jsonl"), outputs(dir / "outputs.jsonl");
  ASSERT_TRUE(inputs && outputs);
  auto made = ObjectGainCalculator::create(*bs2051_layout("4+5+0"));
  ASSERT_TRUE(std::holds_alternative<ObjectGainCalculator>(made));
  const auto& calc = std::get<ObjectGainCalculator>(made);

  std::string in_line, out_line;
  size_t cases = 0, failed = 0;
  double worst = 0;
  while (std::getline(inputs, in_line) && std::getline(outputs, out_line)) {
    ++cases;
    ObjectBlock block;
    ObjectContext object;
    read_record(json::parse(in_line), block, object);
    const json expected = json::parse(out_line);
    auto result = calc.calculate(block, object);
    if (auto* e = std::get_if<std::string>(&result)) {
      ADD_FAILURE() << "case " << cases << ": " << *e;
      ++failed;
      continue;
    }
    const auto& g = std::get<BlockGains>(result);
    const auto direct = expected.at("direct").get<std::vector<double>>();
    const auto diffuse = expected.at("diffuse").get<std::vector<double>>();
    bool ok = direct.size() == g.direct.size();
    for (size_t c = 0; ok && c < direct.size(); ++c) {
      worst = std::max({worst, std::abs(g.direct[c] - direct[c]), std::abs(g.diffuse[c] - diffuse[c])});
      ok = close(g.direct[c], direct[c], 1e-10) && close(g.diffuse[c], diffuse[c], 1e-10);
    }
    if (!ok && ++failed <= 10) ADD_FAILURE() << "case " << cases << " differs: " << in_line;
  }
  EXPECT_EQ(cases, 1072u);
  EXPECT_EQ(failed, 0u);
  std::printf("object gains: %zu cases, %zu outside tolerance, max |error| %.3g\n", cases, failed, worst);
}
