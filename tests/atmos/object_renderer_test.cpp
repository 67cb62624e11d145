// Changing the object renderer while an ADM master (and its compare track) plays: through the
// commands, on the real engine and the default output, the meters move to the other
// calculator's gains while the position runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "app/player/player_commands.h"
#include "tests/support/quiet_player_bridges.h"
#include "tests/adm/adm_fixtures.h"
#include "tests/atmos/registry_calls.h"
#include "tests/support/test_support.h"
#include "vemra-engine/src/adm/render_plan.h"

namespace vemra::app {
namespace {

using vemra::test::NoMotion;
using vemra::test::QuietSink;

namespace fs = std::filesystem;
using namespace vemra::test::admfx;
using Gains = std::array<double, 12>;

std::string polar_block(double azimuth, double elevation) {
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "><position coordinate=\"azimuth\">%g</position><position coordinate=\"elevation\">%g</position>"
                "<position coordinate=\"distance\">1</position>",
                azimuth, elevation);
  return buf;
}

// Two object channels: the first carries noise and sits at (azimuth, elevation), between
// loudspeakers, the second is silent.
fs::path object_master(const fs::path& path, double azimuth, double elevation) {
  const AdmMaster m = adm_master({{"Voice", "Objects", true, {polar_block(azimuth, elevation)}, "Voice"},
                                  {"Spare", "Objects", true, {polar_block(0, 0)}, "Spare"}});
  test::WavSpec spec;
  spec.channels = 2;
  spec.bits = 32;
  spec.is_float = true;
  spec.after_data = {chna_chunk(m.chna), test::text_chunk("axml", m.axml)};
  auto x = test::noise(48000 * 20, 2, 0.25, 5);
  for (size_t k = 0; k < x.size(); k += 2) x[k + 1] = 0.0f;
  return test::write_wav(path, spec, x);
}

// The first channel's row of the file's plan, scaled so its largest gain is 1.
Gains plan_row(const fs::path& path, adm::ObjectRenderer renderer) {
  auto built = adm::parse_render_plan(path.string(), 2, renderer);
  const auto* plan = std::get_if<adm::AdmRenderPlan>(&built);
  Gains g{};
  if (!plan) {
    ADD_FAILURE() << "no plan for " << path;
    return g;
  }
  std::copy_n(plan->matrix.begin(), 12, g.begin());
  const double top = *std::max_element(g.begin(), g.end());
  for (double& v : g) v /= top;
  return g;
}

double largest_difference(const Gains& a, const Gains& b) {
  double d = 0;
  for (size_t s = 0; s < 12; ++s) d = std::max(d, std::fabs(a[s] - b[s]));
  return d;
}

struct ObjectRendererSwitch : ::testing::Test, RegistryCalls {
  test::TempDir dir;
  atmos::AtmosPlayer player;
  NoMotion motion;
  std::atomic<bool> enabled{false};
  std::atomic<int32_t> last_rc{0};
  void SetUp() override {
    player.init(std::make_shared<QuietSink>());
    register_player_commands(registry, player, motion, {enabled, last_rc});
  }
  void TearDown() override { call("player_set_object_renderer", {{"method", "seed"}}); }

  double position() { return call("player_position")["position"].get<double>(); }

  // The meters of a block rendered after this call (two newer blocks), scaled so the loudest
  // slot is 1; with a single sounding source channel they are its gains.
  Json meters() { return Json::parse(call("player_meter_json").get<std::string>()); }

  Gains heard() {
    const int64_t from = meters()["sequence"].get<int64_t>();
    Json m;
    EXPECT_TRUE(test::eventually([&] {
      m = meters();
      return m["sequence"].get<int64_t>() >= from + 2;
    }));
    Gains g{};
    for (size_t s = 0; s < 12; ++s) g[s] = m["channels"][s]["rms"].get<double>();
    const double top = *std::max_element(g.begin(), g.end());
    EXPECT_GT(top, 0.01) << m.dump();
    for (double& v : g) v /= top;
    return g;
  }
};

void expect_gains(const Gains& heard, const Gains& want, const char* what) {
  for (size_t s = 0; s < 12; ++s) EXPECT_NEAR(heard[s], want[s], 3e-3) << what << ", slot " << s;
}

TEST_F(ObjectRendererSwitch, ReplansTheProgrammeAndItsCompareTrackWhilePlaying) {
  const fs::path a = object_master(dir / "a.wav", 45, 20);    // front left, raised
  const fs::path b = object_master(dir / "b.wav", -110, 20);  // right side towards the rear, raised
  const Gains a_seed = plan_row(a, adm::ObjectRenderer::Seed), a_bs = plan_row(a, adm::ObjectRenderer::Bs2127);
  const Gains b_seed = plan_row(b, adm::ObjectRenderer::Seed), b_bs = plan_row(b, adm::ObjectRenderer::Bs2127);
  // The fixture only proves something if the two calculators disagree on it.
  ASSERT_GT(largest_difference(a_seed, a_bs), 0.1);
  ASSERT_GT(largest_difference(b_seed, b_bs), 0.1);

  // Nothing loaded: the choice is kept for the next load, nothing is re-planned.
  EXPECT_EQ(call("player_set_object_renderer", {{"method", "seed"}}),
            (Json{{"method", "seed"}, {"replanned", false}, {"compareReplanned", false}}));
  ASSERT_EQ(call("player_set_engine", {{"kind", "engine2"}}), Json(nullptr));
  ASSERT_TRUE(call("player_load", {{"path", a.string()}}).is_object());
  ASSERT_EQ(call("player_load_compare", {{"path", b.string()}}).is_number(), true);
  ASSERT_TRUE(test::eventually([&] { return call("player_compare_ready") == Json(true); }));
  ASSERT_EQ(call("player_play"), Json(nullptr));
  ASSERT_TRUE(test::eventually([&] { return position() > 0.2; }));
  expect_gains(heard(), a_seed, "A, seed");

  const double before = position();
  EXPECT_EQ(call("player_set_object_renderer", {{"method", "bs2127"}}),
            (Json{{"method", "bs2127"}, {"replanned", true}, {"compareReplanned", true}}));
  EXPECT_EQ(call("player_get_object_renderer"), "bs2127");
  expect_gains(heard(), a_bs, "A, bs2127");
  ASSERT_EQ(call("player_set_active_source", {{"source", 1}}), Json(nullptr));
  expect_gains(heard(), b_bs, "B, bs2127");
  // Playback never stopped and the position ran on from where it was (no restart from 0).
  EXPECT_EQ(call("player_is_playing"), Json(true));
  const double after = position();
  EXPECT_GT(after, before);
  EXPECT_LT(after, before + 5.0);

  // The same choice again changes nothing; back to seed re-plans both again.
  EXPECT_EQ(call("player_set_object_renderer", {{"method", "bs2127"}})["replanned"], false);
  EXPECT_EQ(call("player_set_object_renderer", {{"method", "seed"}}),
            (Json{{"method", "seed"}, {"replanned", true}, {"compareReplanned", true}}));
  expect_gains(heard(), b_seed, "B, seed again");
  ASSERT_EQ(call("player_set_active_source", {{"source", 0}}), Json(nullptr));
  expect_gains(heard(), a_seed, "A, seed again");
  EXPECT_GT(position(), after);

  // Once B is cleared only A follows; a load afterwards is planned with the current choice.
  ASSERT_EQ(call("player_clear_compare"), Json(nullptr));
  EXPECT_EQ(call("player_set_object_renderer", {{"method", "bs2127"}}),
            (Json{{"method", "bs2127"}, {"replanned", true}, {"compareReplanned", false}}));
  ASSERT_TRUE(call("player_load", {{"path", b.string()}}).is_object());
  ASSERT_EQ(call("player_play"), Json(nullptr));
  expect_gains(heard(), b_bs, "B loaded as the programme");
  EXPECT_EQ(call("player_set_object_renderer", {{"method", "bs2127"}})["replanned"], false);
}

TEST_F(ObjectRendererSwitch, RefusalsLeaveTheChoiceAlone) {
  ASSERT_EQ(call("player_set_object_renderer", {{"method", "bs2127"}})["method"], "bs2127");
  EXPECT_EQ(error_of("player_set_object_renderer", {{"method", "vbap"}}),
            "unknown object renderer \"vbap\" (seed or bs2127)");
  EXPECT_THROW(registry.validate("player_set_object_renderer", Json::object()), ArgumentError);
  EXPECT_EQ(call("player_get_object_renderer"), "bs2127");

  // A plain file has no plan and the legacy engine renders none: nothing to re-plan.
  auto plain = test::write_wav(dir / "plain.wav", test::WavSpec{}, test::sine(48000, 2, 48000, 440, 0.3));
  for (const char* engine : {"engine2", "avplayer"}) {
    ASSERT_EQ(call("player_set_engine", {{"kind", engine}}), Json(nullptr));
    ASSERT_TRUE(call("player_load", {{"path", plain.string()}}).is_object());
    EXPECT_EQ(call("player_set_object_renderer", {{"method", "seed"}})["replanned"], false) << engine;
    ASSERT_TRUE(call("player_load", {{"path", object_master(dir / "adm.wav", 45, 20).string()}}).is_object());
    EXPECT_EQ(call("player_set_object_renderer", {{"method", "bs2127"}})["replanned"], engine == std::string("engine2"))
        << engine;
  }
}

}  // namespace
}  // namespace vemra::app
