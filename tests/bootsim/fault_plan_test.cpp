// Fault rules: their syntax and what they do to answers.
#include <gtest/gtest.h>

#include "fault_plan.h"

using bootsim::FaultPlan;

namespace {

TEST(FaultPlan, RejectsBadRules) {
  for (const char* spec : {"drop", "explode:1", "drop:0", "drop:x", "drop:c1G", "drop:c100", "drop:c45#0",
                           "corrupt:1:x", "withhold:1:0:5", "drop:1:2:3:4", "drop:1,"}) {
    std::string error;
    EXPECT_FALSE(FaultPlan::parse(spec, &error).has_value()) << spec;
    EXPECT_FALSE(error.empty()) << spec;
  }
}

TEST(FaultPlan, RulesHitTheirAnswerOnce) {
  std::string error;
  auto plan = FaultPlan::parse("drop:2:1:2,corrupt:c83:4,withhold:c45#2:3,corrupt:c14:0x20:0x0F", &error);
  ASSERT_TRUE(plan.has_value()) << error;
  const std::vector<uint8_t> frame{0x73, 0x00, 0x00, 0x02, 0xAA, 0xBB};
  struct Step {
    uint8_t code;
    std::vector<uint8_t> expected;
    std::vector<std::string> fired;  // as bootsim --verbose names them
  };
  const Step steps[] = {
      {0x45, frame, {}},                                 // answer 1, first program answer
      {0x45, {0x73, 0x02, 0xAA}, {"drop:2:1:2", "withhold:c45#2:3"}},  // two bytes dropped, then cut at 3
      {0x83, {0x73, 0x00, 0x00, 0x02, 0x55, 0xBB}, {"corrupt:c83:4"}},  // first hash read: byte 4 corrupted
      {0x83, frame, {}},                                 // each rule applies once
      {0x14, frame, {"corrupt:c14:0x20:0x0F (beyond the answer)"}},  // offset past the end changes nothing
  };
  for (const Step& s : steps) {
    std::vector<uint8_t> answer = frame;
    EXPECT_EQ(plan->apply(s.code, answer), s.fired) << "command " << int(s.code);
    EXPECT_EQ(answer, s.expected) << "command " << int(s.code);
  }
}

}  // namespace
