// vemra-qc render of a real ADM master with both object renderers, end to end through the tool;
// the standard renderer's output is checked sample by sample against its gain calculators.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>

#include "native/bs2127/direct_speakers.h"
#include "native/bs2127/object_gains.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace bs = vemra::bs2127;

// Four tracks: an object that jumps from 0 to -30 degrees at 0.125 s, an object at azimuth 30,
// elevation 30, a track shared by two beds (U-030, and M+045 with bounds 30..50) and an LFE bed.
const fs::path kMaster = fs::path(VEMRA_TESTDATA_DIR) / "ebu-adm-renderer" / "bwf" / "test_bwf.wav";

std::optional<vemra::test::WavData> render(const std::string& renderer, const fs::path& out) {
  const std::string cmd = std::string(VEMRA_BINARY_DIR) + "/bin/vemra-qc render '" + kMaster.string() + "' --out '" +
                          out.string() + "' --no-limiter --renderer " + renderer + " >/dev/null";
  const int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << renderer;
  return vemra::test::read_wav(out);
}

std::vector<double> object_gains(double az, double el) {
  static const auto calc = std::get<bs::ObjectGainCalculator>(bs::ObjectGainCalculator::create(*bs::bs2051_layout("4+7+0")));
  bs::ObjectBlock b;
  b.position = bs::PolarPosition{az, el, 1};
  return std::get<bs::BlockGains>(calc.calculate(b, {})).direct;
}

std::vector<double> bed_gains(const std::string& label, bs::SpeakerPolarPosition position, const std::string& pack,
                              std::optional<double> low_pass = std::nullopt) {
  static const auto calc =
      std::get<bs::DirectSpeakersCalculator>(bs::DirectSpeakersCalculator::create(*bs::bs2051_layout("4+7+0")));
  bs::DirectSpeakersBlock b;
  b.speaker_labels = {label};
  b.position = position;
  bs::DirectSpeakersContext c;
  c.pack_id = pack;
  c.low_pass = low_pass;
  return std::get<std::vector<double>>(calc.calculate(b, c));
}

}  // namespace

TEST(QcRenderBs2127, RealMasterWithBothRenderers) {
  if (!fs::exists(kMaster)) GTEST_SKIP() << "third-party test data not present";
  const auto input = vemra::test::read_wav(kMaster);
  ASSERT_TRUE(input && input->channels == 4);
  const size_t frames = input->samples.size() / 4;

  vemra::test::TempDir dir;
  const auto seed = render("seed", dir / "seed.wav");
  const auto standard = render("bs2127", dir / "bs2127.wav");
  ASSERT_TRUE(seed && standard);
  ASSERT_EQ(seed->channels, 12);
  ASSERT_EQ(standard->channels, 12);
  EXPECT_EQ(seed->samples.size() / 12, frames);
  EXPECT_EQ(standard->samples.size() / 12, frames);

  // The elevated object sits between loudspeakers, where the two panners disagree.
  double difference = 0;
  for (size_t i = 0; i < std::min(seed->samples.size(), standard->samples.size()); ++i)
    difference = std::max(difference, double(std::abs(seed->samples[i] - standard->samples[i])));
  EXPECT_GT(difference, 0.01);

  // Every output sample is the tracks times the calculators' gains for the blocks in force.
  const auto first = object_gains(0, 0), jumped = object_gains(-30, 0), high = object_gains(30, 30);
  const auto upper = bed_gains("U-030", {{-30, {}, {}}, {30, {}, {}}, {1, {}, {}}}, "AP_00011003");
  const auto wide = bed_gains("M+045", {{45, 30.0, 50.0}, {0, {}, {}}, {1, {}, {}}}, "AP_00011004");
  const auto lfe = bed_gains("LFE1", {{0, {}, {}}, {-30, {}, {}}, {1, {}, {}}}, "AP_00011005", 120.0);
  EXPECT_EQ(wide[0], 1.0);  // the bounds take it to M+030
  for (size_t n : {size_t(10), size_t(1000), size_t(5990), size_t(6010), size_t(9000), frames - 1}) {
    const float* in = &input->samples[n * 4];
    const auto& moving = n < 6000 ? first : jumped;
    for (size_t s = 0; s < 12; ++s) {
      const double expected = in[0] * moving[s] + in[1] * high[s] + in[2] * (upper[s] + wide[s]) + in[3] * lfe[s];
      EXPECT_NEAR(standard->samples[n * 12 + s], expected, 1e-5) << "frame " << n << " slot " << s;
    }
  }
}
