// Masters rendered offline with the standard object renderer, as vemra-qc renders them: block
// edges land on their own samples, and diffuse objects go through the decorrelators.
#include <gtest/gtest.h>

#include <cmath>

#include "native/bs2127/decorrelation.h"
#include "native/bs2127/gain_timeline.h"
#include "native/bs2127/object_gains.h"
#include "tests/adm/adm_fixtures.h"
#include "tests/support/test_support.h"
#include "vemra-engine/src/adm/bs2127_schedule.h"
#include "vemra-engine/src/adm/object_renderer.h"
#include "vemra-engine/src/atmos/qc.h"

namespace vemra::atmos {
namespace {

namespace fs = std::filesystem;
using namespace vemra::test::admfx;

constexpr uint32_t kRate = 48000;
const std::string kCube = "<cartesian>1</cartesian>";

struct StandardRenderer {
  StandardRenderer() { adm::set_object_renderer(adm::ObjectRenderer::Bs2127); }
  ~StandardRenderer() { adm::set_object_renderer(adm::ObjectRenderer::Seed); }
};

// One mono object with `blocks` over the float samples `x`, rendered to twelve channels.
std::vector<float> render(const fs::path& dir, const std::vector<std::string>& blocks, const std::vector<float>& x) {
  const AdmMaster m = adm_master({{"Obj", "Object", true, blocks, ""}});
  test::WavSpec spec;
  spec.channels = 1;
  spec.bits = 32;
  spec.is_float = true;
  spec.after_data = {chna_chunk(m.chna), test::text_chunk("axml", m.axml)};
  const fs::path in = test::write_wav(dir / "in.wav", spec, x), out = dir / "out.wav";
  RenderOptions o;
  o.limiter = false;
  StandardRenderer standard;
  auto st = qc_render(in.string(), out.string(), o);
  EXPECT_TRUE(st.ok()) << st.error();
  auto wav = test::read_wav(out);
  if (!wav || wav->channels != 12) {
    ADD_FAILURE() << "no twelve-channel render";
    return {};
  }
  EXPECT_EQ(wav->samples.size(), x.size() * 12);
  return wav->samples;
}

bs2127::Time exact(const std::optional<adm::ExactTime>& t) { return {t->num, t->den}; }

// The calculator's gains of every block over time, to the sample, as the standard defines them.
bs2127::GainTimeline timeline(const std::vector<std::string>& blocks, bool diffuse) {
  const AdmMaster m = adm_master({{"Obj", "Object", true, blocks, ""}});
  auto parsed = adm::parse_axml(m.axml);
  const auto& adm_blocks = std::get<adm::AdmXmlIndex>(parsed).channel_formats.begin()->second.blocks;
  const auto calc = std::get<bs2127::ObjectGainCalculator>(
      bs2127::ObjectGainCalculator::create(*bs2127::bs2051_layout("4+7+0")));
  std::vector<bs2127::ObjectBlock> obs;
  std::vector<std::vector<double>> gains;
  for (const adm::AdmBlock& b : adm_blocks) {
    bs2127::ObjectBlock ob = adm::object_block_for(b, obs.empty() ? nullptr : &obs.back());
    ob.rtime = exact(b.rtime_exact);
    ob.duration = exact(b.duration_exact);
    if (b.interpolation_length_exact) ob.interpolation_length = exact(b.interpolation_length_exact);
    auto g = std::get<bs2127::BlockGains>(calc.calculate(ob, {}));
    gains.push_back(diffuse ? g.diffuse : g.direct);
    obs.push_back(ob);
  }
  return std::get<bs2127::GainTimeline>(bs2127::GainTimeline::build(obs, std::move(gains), {}, kRate));
}

// A jump at 24011.04 samples and a move over 48000 .. 72011.04 samples: the player's output
// takes the standard's gains on exactly the same samples, also where a block edge falls just
// after a sample.
TEST(Bs2127Render, JumpAndInterpolatedMoveLandOnTheStandardsSamples) {
  test::TempDir dir;
  const std::vector<std::string> blocks = {
      timed_block(0, 0.50023, -1, 1, 0, kCube),
      timed_block(0.50023, 0.49977, 1, 1, 0, kCube + "<jumpPosition>1</jumpPosition>"),
      timed_block(1.0, 0.50023, 0, 1, 0, kCube),
  };
  const size_t frames = 76800;
  const std::vector<float> x(frames, 0.5f);
  const auto y = render(dir.path(), blocks, x);
  ASSERT_EQ(y.size(), frames * 12);
  const auto tl = timeline(blocks, false);
  std::vector<double> g(12);
  for (int64_t centre : {0, 4096, 24011, 48000, 60000, 72011}) {
    for (int64_t n = std::max<int64_t>(0, centre - 300); n < centre + 300; ++n) {
      tl.gains_at(n, g);
      for (size_t s = 0; s < 12; ++s) ASSERT_NEAR(y[size_t(n) * 12 + s], 0.5 * g[s], 1e-6) << n << " slot " << s;
    }
  }
  auto at = [&](size_t n, size_t s) { return y[n * 12 + s]; };
  EXPECT_EQ(at(24011, adm::L), 0.5f);  // the last sample before 24011.04
  EXPECT_EQ(at(24011, adm::R), 0.0f);
  EXPECT_EQ(at(24012, adm::L), 0.0f);
  EXPECT_EQ(at(24012, adm::R), 0.5f);
  EXPECT_EQ(at(48000, adm::R), 0.5f);   // the move starts from the old gains
  EXPECT_GT(at(72011, adm::C), 0.49f);  // the move's last sample, just short of C
  EXPECT_EQ(at(72012, adm::C), 0.0f);   // the object has ended
}

// Noise in an object between L and C: the decorrelators keep the power (a fully diffuse object
// is as loud as a direct one; a half-diffuse one differs only by the filters' centre taps, which
// line up with the direct sound), and the two loudspeakers no longer carry the same signal.
TEST(Bs2127Render, DiffuseKeepsPowerAndDecorrelates) {
  test::TempDir dir;
  const size_t frames = 96000;
  const auto x = test::noise(frames, 1, 0.25, 11);
  struct Case {
    const char* diffuse;
    std::vector<double> power = std::vector<double>(12, 0.0);
    double total = 0, correlation = 0;
  } cases[] = {{"0"}, {"0.5"}, {"1"}};
  for (Case& c : cases) {
    const auto y = render(dir.path(), {timed_block(0, 2.0, -0.5, 1, 0, kCube + "<diffuse>" + c.diffuse + "</diffuse>")}, x);
    ASSERT_EQ(y.size(), frames * 12);
    for (size_t n = 0; n < frames; ++n)
      for (size_t s = 0; s < 12; ++s) c.power[s] += double(y[n * 12 + s]) * y[n * 12 + s];
    for (double p : c.power) c.total += p;
    double lc = 0;
    for (size_t n = 0; n < frames; ++n) lc += double(y[n * 12 + adm::L]) * y[n * 12 + adm::C];
    c.correlation = lc / std::sqrt(c.power[adm::L] * c.power[adm::C]);
  }
  const auto filters = bs2127::decorrelation_filters(*bs2127::bs2051_layout("4+7+0"));  // engine order
  double half = 0;
  for (size_t s = 0; s < 12; ++s) half += cases[0].power[s] * (1 + filters[s][255]);
  EXPECT_GT(cases[0].power[adm::L], 0.1 * cases[0].total);
  EXPECT_GT(cases[0].power[adm::C], 0.1 * cases[0].total);
  EXPECT_NEAR(cases[1].total / half, 1.0, 0.01);
  EXPECT_NEAR(cases[2].total / cases[0].total, 1.0, 0.01);
  EXPECT_NEAR(cases[0].correlation, 1.0, 1e-6);
  EXPECT_NEAR(cases[1].correlation, 0.5, 0.1);
  EXPECT_LT(std::fabs(cases[2].correlation), 0.1);
}

// An impulse in a half-diffuse object at C: the direct share at its own sample, the diffuse
// share as the C filter centred on it (255 samples before, 256 after), also across a slice
// edge and up to the end of the file.
TEST(Bs2127Render, DiffuseResponseIsCentredOnTheDirectSound) {
  test::TempDir dir;
  const size_t frames = 48000, first = 8202, last = frames - 100;
  std::vector<float> x(frames, 0.0f);
  x[first] = x[last] = 1.0f;
  const auto y = render(dir.path(), {timed_block(0, 1.0, 0, 1, 0, kCube + "<diffuse>0.5</diffuse>")}, x);
  ASSERT_EQ(y.size(), frames * 12);
  const double share = std::sqrt(0.5);  // direct and diffuse gains of a half-diffuse object
  const std::vector<double> h = bs2127::decorrelation_filter(1);  // M+000 sorts after LFE1
  std::vector<double> expected(frames, 0.0);
  for (size_t n0 : {first, last}) {
    expected[n0] += share;
    for (size_t m = 0; m < 512; ++m)
      if (n0 + m >= 255 && n0 + m - 255 < frames) expected[n0 + m - 255] += share * h[m];
  }
  for (size_t n = 0; n < frames; ++n) {
    ASSERT_NEAR(y[n * 12 + adm::C], expected[n], 1e-6) << n;
    for (size_t s = 0; s < 12; ++s)
      if (s != adm::C) {
        ASSERT_EQ(y[n * 12 + s], 0.0f) << n << " slot " << s;
      }
  }
  EXPECT_NE(y[(first - 255) * 12 + adm::C], 0.0f);  // read ahead of the impulse
}

}  // namespace
}  // namespace vemra::atmos
