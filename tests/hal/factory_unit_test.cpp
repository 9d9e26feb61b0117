// The BLE answers of the factory test for every report, including those the booted lock cannot
// reach (its engine reports no sensor id, so enrolment and match never run there).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "factory_test.h"

namespace {

// Calls the factory test's functions directly on a powered board and reads what they sent from its
// trace.
class FactoryReports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board_.power_on());
    g_BT_test_result = 0;
    // A phone is connected, so BLE replies leave as notifications.
    board_.ble_connect();
    board_.radio().drain();
  }
  // Returns the hex text after each "ble-notify " tag, whose 11 characters the offset skips, then
  // empties the trace, so the next call sees only what was sent in between.
  std::vector<std::string> notifications() {
    std::vector<std::string> out;
    for (auto& l : board_.trace().lines())
      if (auto at = l.find("ble-notify "); at != std::string::npos) out.push_back(l.substr(at + 11));
    board_.trace().clear();
    return out;
  }
  sim::Board board_{sim::BoardOptions{}};
};

// The expected frame as 40 hex digits for 20 bytes: 8 of head, 30 zeros, 2 of checksum. The cast
// keeps the sum to one byte: for 230 and 0x42, 0xE6 + 0x42 = 0x128 gives 28.
std::string frame(uint8_t res, uint8_t result) {
  char head[9];
  std::snprintf(head, sizeof head, "a5a5%02x%02x", res, result);
  char sum[3];
  std::snprintf(sum, sizeof sum, "%02x", static_cast<uint8_t>(res + result));
  return head + std::string(30, '0') + sum;
}

// An empty frame list means the report must send nothing over BLE. An enrolment timeout goes out
// as its own code, while a match timeout is reduced to 1.
TEST_F(FactoryReports, EachReportGetsItsBleAnswer) {
  struct Case {
    MmiTestCmdRes res;
    uint8_t stage;
    std::vector<std::string> frames;
    uint8_t bt_result;
  } cases[] = {
      {CMD_TEST_ALL_RES, CMD_SUCCESS, {}, 0},
      {CMD_INIT_SENSOR_RES, CMD_FAIL, {}, 0},
      {CMD_TEST_ADC_RES, CMD_SUCCESS, {}, 0},
      {CMD_TEST_LED_RES, CMD_START, {frame(228, 1)}, 0},
      {CMD_TEST_LED_RES, CMD_SUCCESS, {frame(228, 0)}, 0},
      {CMD_TEST_MOTOR_RES, CMD_FAIL, {frame(229, 1)}, 0},
      {CMD_TEST_FP_ID_RES, 0x42, {frame(230, 0x42)}, 0},
      {CMD_TEST_FP_ID_RES, CMD_SUCCESS, {frame(230, 0)}, 0},
      {CMD_TEST_FP_ENROLL_RES, 3, {frame(231, 3)}, 0},  // placements made
      {CMD_TEST_FP_ENROLL_RES, ERR_TIMEOUT, {frame(231, ERR_TIMEOUT)}, 0},
      {CMD_TEST_FP_MATCH_RES, ERR_TIMEOUT, {frame(232, 1)}, 0},
      {CMD_TEST_FP_MATCH_RES, CMD_SUCCESS, {frame(232, 0)}, 0},
      {CMD_TEST_BT_RES, CMD_START, {frame(233, 1)}, 1},
      {CMD_TEST_BT_RESULT_RES, CMD_SUCCESS, {frame(234, 0)}, 2},
  };
  for (const auto& c : cases) {
    // Reset for each case, or a value left by an earlier report could pass for one set by this
    // report.
    g_BT_test_result = 0;
    factoryTestBTCallback(c.res, c.stage);
    EXPECT_EQ(notifications(), c.frames) << int(c.res) << "/" << int(c.stage);
    EXPECT_EQ(g_BT_test_result, c.bt_result) << int(c.res);
  }
}

TEST_F(FactoryReports, ChecksumCoversBytesTwoToEighteen) {
  uint8_t f[TEST_FRAME_LEGTH] = {0xA5, 0xA5, 5};
  f[19] = 5;
  EXPECT_EQ(TestcheckSum(f), 1);
  f[0] = 0;  // the start bytes are not summed
  EXPECT_EQ(TestcheckSum(f), 1);
  // Now 5 + 0xFF = 0x104, whose low byte 4 no longer equals the 5 in byte 19.
  f[18] = 0xFF;
  EXPECT_EQ(TestcheckSum(f), 0);
  f[19] = 4;  // 5 + 0xFF wraps to 4
  EXPECT_EQ(TestcheckSum(f), 1);
}

TEST(FactoryItems, NamesOfTheItems) {
  EXPECT_STREQ(item2Str(1), "INIT_SENSOR_TEST");
  EXPECT_STREQ(item2Str(6), "BT_TEST");
  EXPECT_STREQ(item2Str(0), "unknow item");
  EXPECT_STREQ(item2Str(7), "unknow item");
}

}  // namespace
