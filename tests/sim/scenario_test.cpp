// Script semantics: expect searches the lines since the previous match, reject the same lines
// plus whatever its run adds, and a failure names the pattern and shows the trace.
#include <gtest/gtest.h>

#include <sstream>

#include "board.h"
#include "scenario.h"

namespace {

class ScenarioTest : public ::testing::Test {
 protected:
  sim::Board board{sim::BoardOptions{}};
  std::ostringstream err;
  sim::Scenario scenario{board, err};
  void SetUp() override {
    board.power_on();
    for (int i = 1; i <= 3; i++) board.schedule(i * 1000000000ull, [this, i] { board.note("event " + std::to_string(i)); });
  }
  bool run(const std::string& text) {
    std::istringstream in(text);
    return scenario.run(in);
  }
};

TEST_F(ScenarioTest, ExpectRunsUntilTheLineAppearsAndStopsThere) {
  EXPECT_TRUE(run("expect event 2 5\n"));
  EXPECT_EQ(board.now_ns() / 1000000u, 2000u) << "the script goes on at the moment the line appeared";
  EXPECT_TRUE(run("expect event 3\n"));
  EXPECT_FALSE(run("expect event 1 0.5\n")) << "lines before the previous match are not searched again";
  EXPECT_NE(err.str().find("expected /event 1/"), std::string::npos);
  EXPECT_NE(err.str().find("T=3.000 event 3"), std::string::npos) << "a failure shows the last trace lines";
}

TEST_F(ScenarioTest, RejectFailsOnLinesSinceThePreviousExpect) {
  EXPECT_TRUE(run("expect event 1\nreject event 1 0.5\n"));
  EXPECT_FALSE(run("reject event 2 1.6\n"));
}

TEST_F(ScenarioTest, CommandsAndTheirErrors) {
  EXPECT_TRUE(run("# a comment\n\nusb on\nbattery 3000\npin16 high\npress 4\nwait 0.25\n"));
  EXPECT_TRUE(board.usb_present());
  EXPECT_EQ(board.battery(), 3000);
  EXPECT_TRUE(board.pin16());
  EXPECT_EQ(board.finger_id(), 4);
  EXPECT_EQ(board.now_ns(), 250000000u);
  EXPECT_TRUE(run("touch 9 0.1\n"));
  EXPECT_FALSE(board.finger_present());
  for (const char* bad : {"battery 5000\n", "usb maybe\n", "uart 0g\n", "uart 123\n", "frobnicate\n", "expect (\n"})
    EXPECT_FALSE(run(bad)) << bad;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(sim::Scenario::parse_hex("EF 01 ff", &bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xEF, 0x01, 0xFF}));
}

}  // namespace
