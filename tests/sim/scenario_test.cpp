// Script semantics: expect searches the lines since both the previous match and the start of the
// input it follows, reject every line since the previous match plus whatever its run adds, and a
// failure names the pattern and shows the trace. A fault line no expect matched fails the run.
// The whole script is parsed first: bad lines are reported by file and line, and nothing runs.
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
    board.schedule(1500000000ull, [this] { board.note("beep 2"); });
  }
  bool run(const std::string& text) {
    std::istringstream in(text);
    return scenario.run(in, "t.lsim");
  }
};

TEST_F(ScenarioTest, ExpectRunsUntilTheLineAppearsAndStopsThere) {
  EXPECT_TRUE(run("expect event 2 within 5\n"));
  EXPECT_EQ(board.now_ns() / 1000000u, 2000u) << "the script goes on at the moment the line appeared";
  EXPECT_TRUE(run("expect event 3$\n"));
  EXPECT_FALSE(run("expect event 1 within 0.5\n")) << "lines before the previous match are not searched again";
  EXPECT_NE(err.str().find("t.lsim:1: expected /event 1/ within 0.5 s"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("T=3.000 event 3"), std::string::npos) << "a failure shows the last trace lines";
}

TEST_F(ScenarioTest, RejectFailsOnLinesSinceThePreviousExpect) {
  EXPECT_TRUE(run("expect event 1$\nreject event 1$ within 0.5\n"));
  EXPECT_FALSE(run("reject event 2 within 1.6\n"));
}

// The board here has no firmware: an input changes nothing but the window. "event N" comes out
// at N s, "beep 2" at 1.5 s.
TEST_F(ScenarioTest, ExpectSeesOnlyLinesAfterItsInputRejectSeesBackToThePreviousMatch) {
  struct Case {
    const char* script;
    bool holds;
  } cases[] = {
      {"wait 1.2\nusb on\nexpect event 1$ within 0\n", false},  // came before the input
      {"wait 1.2\nusb on\nexpect event 2$\n", true},
      {"usb on\nwait 1.2\nwait 1\nexpect event 1$ within 0\n", true},  // a wait opens no window
      {"usb on\nwait 1.2\nsay hi\nexpect event 1$ within 0\n", true},  // nor does a say
      {"wait 0.5\ntouch 3 2\nexpect event 1$ within 0\n", true},  // the input's own run counts
      {"wait 0.5\nbattery 100\nwait 1\npin16 high\nexpect event 1$ within 0\n", false},  // the latest input
      {"wait 1.2\nusb on\nexpect event 2$\nexpect beep 2 within 0\n", false},
      {"wait 1.2\nusb on\nreject event 1$ within 0\n", false},  // reject: from the start
      {"expect event 1$\nwait 1.2\nusb on\nreject event 2$ within 0\n", false},  // from the match
      {"expect event 2$\nusb on\nreject event 1$ within 0\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    sim::Board b{sim::BoardOptions{}};
    b.power_on();
    for (int i = 1; i <= 3; i++) b.schedule(i * 1000000000ull, [&b, i] { b.note("event " + std::to_string(i)); });
    b.schedule(1500000000ull, [&b] { b.note("beep 2"); });
    std::ostringstream e;
    sim::Scenario sc(b, e);
    std::istringstream in(c.script);
    EXPECT_EQ(sc.run(in, "t.lsim"), c.holds) << e.str();
  }
}

TEST_F(ScenarioTest, AFaultNoExpectMatchedFailsTheRunAtItsEnd) {
  board.schedule(2500000000ull, [this] { board.note("fault core: planted"); });
  EXPECT_FALSE(run("wait 2\nwait 2\nexpect event 3$ within 0\n"));
  EXPECT_EQ(scenario.unexpected_faults(), 1u);
  const std::string e = err.str();
  EXPECT_NE(e.find("t.lsim:2: fault: T=2.500 fault core: planted"), std::string::npos) << "told as it came: " << e;
  EXPECT_NE(e.find("t.lsim: 1 fault line that no expect matched:\n  T=2.500 fault core: planted"), std::string::npos) << e;
  EXPECT_EQ(e.find("expected"), std::string::npos) << "the checks held: " << e;
}

TEST_F(ScenarioTest, OnlyAnExpectMatchingTheFaultLineItselfAccountsForIt) {
  board.schedule(2400000000ull, [this] { board.note("log fault core: only a log line"); });
  board.schedule(2500000000ull, [this] { board.note("fault core: planted"); });
  board.schedule(3500000000ull, [this] { board.note("fault lockup"); });
  EXPECT_FALSE(run("expect fault core within 5\nwait 0.5\n")) << "it matched the log line";
  EXPECT_EQ(scenario.unexpected_faults(), 1u);
  EXPECT_TRUE(run("expect ^T=\\S+ fault core within 0\n")) << err.str();
  EXPECT_FALSE(run("reject fault lockup within 2\n"));
  EXPECT_EQ(scenario.unexpected_faults(), 1u) << "a reject does not account for a fault";
  EXPECT_TRUE(run("expect fault lockup within 0\n")) << err.str();
  EXPECT_EQ(scenario.unexpected_faults(), 0u);
}

TEST_F(ScenarioTest, PatternIsTheWholeTextBeforeWithin) {
  // "beep 3" is the pattern: a lock that beeps twice does not satisfy it.
  EXPECT_FALSE(run("expect beep 3 within 2\n"));
  EXPECT_NE(err.str().find("expected /beep 3/ within 2 s"), std::string::npos) << err.str();
  EXPECT_TRUE(run("expect beep 2 within 2\n"));
  EXPECT_FALSE(run("expect event 2 within 0.6 within 1\n"));
  EXPECT_NE(err.str().find("expected /event 2 within 0.6/ within 1 s"), std::string::npos) << "only the last within is the limit";
}

TEST_F(ScenarioTest, OldTrailingNumberFormIsRefusedBeforeAnythingRuns) {
  EXPECT_FALSE(run("wait 1\nexpect beep 2 3\n"));
  EXPECT_EQ(board.now_ns(), 0u) << "the wait before the bad line did not run";
  const std::string e = err.str();
  EXPECT_NE(e.find("t.lsim:2:"), std::string::npos) << e;
  EXPECT_NE(e.find("'expect beep 2 within 3'"), std::string::npos) << "the message shows the new form: " << e;
  EXPECT_NE(e.find("'expect \"beep 2 3\"'"), std::string::npos) << "and the quoted one: " << e;
  EXPECT_FALSE(run("reject motor unlock 2\n"));
  EXPECT_TRUE(run("expect ^T=\\S+ beep 2$\n")) << "a pattern ending otherwise needs no limit";
}

TEST_F(ScenarioTest, QuotedPatternIsTheTextBetweenTheQuotes) {
  EXPECT_TRUE(run("expect \"beep 2\"\n")) << err.str();
  EXPECT_TRUE(run("expect \"event 2\" within 1\n")) << err.str();
  EXPECT_FALSE(run("expect \"event 3 \" within 2\n")) << "the quotes keep the trailing space";
}

TEST_F(ScenarioTest, EveryBadLineIsReportedWithItsLineNumber) {
  EXPECT_FALSE(run("# header\n"
                   "wait abc\n"
                   "touch 7 abc\n"
                   "wait -1\n"
                   "frobnicate 3\n"
                   "expect (\n"
                   "expect beep within -2\n"
                   "battery 5000\n"
                   "usb maybe\n"
                   "uart 0g\n"
                   "uart 123\n"
                   "ble frob\n"
                   "lift now\n"
                   "touch\n"
                   "expect\n"
                   "wait 1\n"));
  EXPECT_EQ(board.now_ns(), 0u);
  const std::string e = err.str();
  for (int line = 2; line <= 15; line++)
    EXPECT_NE(e.find("t.lsim:" + std::to_string(line) + ": "), std::string::npos) << "line " << line << " in\n" << e;
  EXPECT_EQ(e.find("t.lsim:16:"), std::string::npos) << e;
  EXPECT_NE(e.find("t.lsim:2: wait takes a time in seconds, not 'abc'"), std::string::npos) << e;
  EXPECT_NE(e.find("t.lsim:4: wait: negative time -1"), std::string::npos) << e;
  EXPECT_NE(e.find("t.lsim:5: unknown command 'frobnicate'"), std::string::npos) << e;
  EXPECT_NE(e.find("t.lsim:12: 'ble frob': ble takes ble connect"), std::string::npos) << e;
}

TEST_F(ScenarioTest, CommandsRunInOrder) {
  EXPECT_TRUE(run("# a comment\n\nusb on\nbattery 3000\npin16 high\npress 4\nwait 0.25\n"));
  EXPECT_TRUE(board.gpio().usb_present());
  EXPECT_EQ(board.gpio().battery(), 3000);
  EXPECT_TRUE(board.gpio().pin16());
  EXPECT_EQ(board.gpio().finger_id(), 4);
  EXPECT_EQ(board.now_ns(), 250000000u);
  EXPECT_TRUE(run("touch 9 0.1\n"));
  EXPECT_FALSE(board.gpio().finger_present());
  EXPECT_EQ(board.now_ns(), 350000000u);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(sim::Scenario::parse_hex("EF 01 ff", &bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xEF, 0x01, 0xFF}));
}

}  // namespace
