// The delivery table the tool compiles in is the shared source file, and the rules give the
// panel's words at their boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "vemra-engine/src/delivery/delivery.h"

namespace vemra::delivery {
namespace {

TEST(DeliveryTargets, CompiledTableIsTheSharedSourceFile) {
  std::ifstream in(VEMRA_DELIVERY_TARGETS_JSON);
  ASSERT_TRUE(in) << VEMRA_DELIVERY_TARGETS_JSON;
  const auto source = nlohmann::json::parse(in);
  const auto targets = delivery_targets();
  ASSERT_EQ(targets.size(), source["targets"].size());
  for (size_t i = 0; i < targets.size(); ++i) {
    const auto& s = source["targets"][i];
    EXPECT_EQ(targets[i].id, s["id"].get<std::string>());
    EXPECT_EQ(targets[i].label, s["label"].get<std::string>());
    EXPECT_EQ(targets[i].target, s["target"].get<double>());
    EXPECT_EQ(targets[i].max_true_peak, s["maxTruePeak"].get<double>());
    EXPECT_EQ(targets[i].tolerance, s["tolerance"].get<double>());
    EXPECT_EQ(targets[i].note, s["note"].get<std::string>());
    EXPECT_EQ(find_target(targets[i].id), &targets[i]);
  }
  EXPECT_EQ(delivery_rules().loudness_warn_limit_lu, source["rules"]["loudnessWarnLimitLu"].get<double>());
  EXPECT_EQ(delivery_rules().true_peak_warn_margin_db, source["rules"]["truePeakWarnMarginDb"].get<double>());
  EXPECT_EQ(find_target("netflix"), nullptr);
  EXPECT_EQ(find_target(""), nullptr);
}

TEST(DeliveryRules, LoudnessAndTruePeakWords) {
  const auto& ebu = *find_target("ebu");
  const auto& netflix = *find_target("atmos-netflix");
  const auto& amazon = *find_target("amazon");
  struct Case {
    const DeliveryTarget* target;
    std::optional<double> value;
    Status want;
  };
  // The same cases the page's tests hold for its rules.
  for (const auto& c : std::vector<Case>{{&ebu, -23.0, Status::Pass},
                                         {&ebu, -22.0, Status::Pass},
                                         {&ebu, -21.5, Status::Warn},
                                         {&ebu, -20.0, Status::Warn},
                                         {&ebu, -26.01, Status::Fail},
                                         {&netflix, -24.5, Status::Warn},
                                         {&netflix, -29.0, Status::Pass},
                                         {&netflix, -30.5, Status::Fail},
                                         {&ebu, std::nullopt, Status::NoData},
                                         {&ebu, NAN, Status::NoData},
                                         {&ebu, -INFINITY, Status::NoData}}) {
    EXPECT_EQ(loudness_status(c.value, *c.target), c.want) << c.target->id << " " << c.value.value_or(0);
  }
  for (const auto& c : std::vector<Case>{{&ebu, -1.0, Status::Pass},
                                         {&ebu, -0.8, Status::Warn},
                                         {&ebu, -0.5, Status::Warn},
                                         {&ebu, -0.4, Status::Fail},
                                         {&amazon, -1.6, Status::Warn},
                                         {&amazon, -2.5, Status::Pass},
                                         {&ebu, std::nullopt, Status::NoData}}) {
    EXPECT_EQ(true_peak_status(c.value, *c.target), c.want) << c.target->id << " " << c.value.value_or(0);
  }
}

TEST(DeliveryRules, OverallVerdictTakesTheWorst) {
  EXPECT_EQ(overall(Status::Pass, Status::Pass), Status::Pass);
  EXPECT_EQ(overall(Status::Pass, Status::Warn), Status::Warn);
  EXPECT_EQ(overall(Status::NoData, Status::Warn), Status::NoData);  // a missing value is never a pass
  EXPECT_EQ(overall(Status::NoData, Status::Fail), Status::Fail);
  EXPECT_EQ(overall(Status::Fail, Status::Pass), Status::Fail);
  EXPECT_EQ(status_word(Status::NoData), "no data");
}

}  // namespace
}  // namespace vemra::delivery
