#include <gtest/gtest.h>

#include "cli/qc_options.h"

namespace vemra::qc {
namespace {

TEST(QcOptions, RendererChoiceForEveryCommand) {
  EXPECT_EQ(parse_qc_args({"info", "m.wav"}).renderer, "seed");
  EXPECT_EQ(parse_qc_args({"info", "--renderer", "bs2127", "m.wav"}).renderer, "bs2127");
  EXPECT_EQ(parse_qc_args({"loudness", "m.wav", "--renderer", "seed"}).renderer, "seed");
  const QcRequest r = parse_qc_args({"render", "m.wav", "--out", "o.wav", "--renderer", "bs2127"});
  EXPECT_EQ(r.renderer, "bs2127");
  EXPECT_EQ(r.out, "o.wav");
  EXPECT_THROW(parse_qc_args({"info", "m.wav", "--renderer", "ear"}), UsageError);
  EXPECT_THROW(parse_qc_args({"info", "m.wav", "--renderer"}), UsageError);
}

}  // namespace
}  // namespace vemra::qc
