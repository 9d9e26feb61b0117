// Script semantics: expect searches the lines since both the previous match and the start of the
// input it follows, reject every line since the previous match plus whatever its run adds, and a
// failure names the pattern and shows the trace. A fault line no expect matched fails the run.
// The whole script is parsed first: bad lines are reported by file and line, and nothing runs.
#include <gtest/gtest.h>

#include <sstream>

#include "board.h"
#include "scenario.h"

namespace {

// Fixture with a powered board that emits "event 1" to "event 3" at 1, 2 and 3 s and "beep 2" at
// 1.5 s of virtual time. Tests call run() several times on the same scenario, so the time reached
// and the position of the last match carry over from one script to the next. Members are built in
// declaration order, so board and err must stay above scenario, which is constructed from both.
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
  // Line numbers in messages start again at 1 with each call, but err keeps the text of earlier
  // calls, so a search in it may also find an older failure.
  bool run(const std::string& text) {
    std::istringstream in(text);
    return scenario.run(in, "t.lsim");
  }
};

// The three scripts continue one another: the first stops at 2 s, the second at 3 s on "event 3",
// and the third finds nothing because "event 1" lies before that match.
TEST_F(ScenarioTest, ExpectRunsUntilTheLineAppearsAndStopsThere) {
  EXPECT_TRUE(run("expect event 2 within 5\n"));
  EXPECT_EQ(board.now_ns() / 1000000u, 2000u) << "the script goes on at the moment the line appeared";
  EXPECT_TRUE(run("expect event 3$\n"));
  EXPECT_FALSE(run("expect event 1 within 0.5\n")) << "lines before the previous match are not searched again";
  EXPECT_NE(err.str().find("t.lsim:1: expected /event 1/ within 0.5 s"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("T=3.000 event 3"), std::string::npos) << "a failure shows the last trace lines";
}

TEST_F(ScenarioTest, RejectFailsOnLinesSinceThePreviousExpect) {
  // The matched line itself is outside the reject's range, so "event 1" does not trip it. This
  // script ends at 1.5 s; the next one runs on for up to 1.6 s and meets "event 2" at 2 s.
  EXPECT_TRUE(run("expect event 1$\nreject event 1$ within 0.5\n"));
  EXPECT_FALSE(run("reject event 2 within 1.6\n"));
}

// The board here has no firmware: an input changes nothing but the window. "event N" comes out
// at N s, "beep 2" at 1.5 s.
TEST_F(ScenarioTest, ExpectSeesOnlyLinesAfterItsInputRejectSeesBackToThePreviousMatch) {
  // "within 0" adds no running time, so these checks judge only what is already in the trace. In
  // the touch case the finger stays from 0.5 to 2.5 s and "event 1" falls inside that; in the
  // battery case the pin16 input at 1.5 s moves the start of the window past it.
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
    // A board and scenario for each case, since time and match position would otherwise leak from
    // one script into the next.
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

// The log line at 2.4 s contains the words "fault core" too, so the first expect stops there and
// the real fault at 2.5 s, passed during the wait, stays unaccounted for.
TEST_F(ScenarioTest, OnlyAnExpectMatchingTheFaultLineItselfAccountsForIt) {
  board.schedule(2400000000ull, [this] { board.note("log fault core: only a log line"); });
  board.schedule(2500000000ull, [this] { board.note("fault core: planted"); });
  board.schedule(3500000000ull, [this] { board.note("fault lockup"); });
  EXPECT_FALSE(run("expect fault core within 5\nwait 0.5\n")) << "it matched the log line";
  EXPECT_EQ(scenario.unexpected_faults(), 1u);
  // Anchoring the pattern to the time stamp skips the log line. The fault is found although it
  // came out during the previous script, because the search resumes after the last match.
  EXPECT_TRUE(run("expect ^T=\\S+ fault core within 0\n")) << err.str();
  // This runs on from 2.9 s and fails when the lockup line appears at 3.5 s. The match position
  // does not move, so the expect after it can still claim that line and bring the count to zero.
  EXPECT_FALSE(run("reject fault lockup within 2\n"));
  EXPECT_EQ(scenario.unexpected_faults(), 1u) << "a reject does not account for a fault";
  EXPECT_TRUE(run("expect fault lockup within 0\n")) << err.str();
  EXPECT_EQ(scenario.unexpected_faults(), 0u);
}

TEST_F(ScenarioTest, PatternIsTheWholeTextBeforeWithin) {
  // "beep 3" is the pattern: a lock that beeps twice does not satisfy it.
  EXPECT_FALSE(run("expect beep 3 within 2\n"));
  EXPECT_NE(err.str().find("expected /beep 3/ within 2 s"), std::string::npos) << err.str();
  // The failed expect ran the board to 2 s without moving the match position, so "beep 2" from 1.5
  // s is still there to be found.
  EXPECT_TRUE(run("expect beep 2 within 2\n"));
  EXPECT_FALSE(run("expect event 2 within 0.6 within 1\n"));
  EXPECT_NE(err.str().find("expected /event 2 within 0.6/ within 1 s"), std::string::npos) << "only the last within is the limit";
}

TEST_F(ScenarioTest, OldTrailingNumberFormIsRefusedBeforeAnythingRuns) {
  // A pattern that ends in a bare number is ambiguous, since the number could be a time limit or
  // part of the text. It is refused while parsing, and the message offers a spelling for each
  // meaning.
  EXPECT_FALSE(run("wait 1\nexpect beep 2 3\n"));
  EXPECT_EQ(board.now_ns(), 0u) << "the wait before the bad line did not run";
  const std::string e = err.str();
  EXPECT_NE(e.find("t.lsim:2:"), std::string::npos) << e;
  EXPECT_NE(e.find("'expect beep 2 within 3'"), std::string::npos) << "the message shows the new form: " << e;
  EXPECT_NE(e.find("'expect \"beep 2 3\"'"), std::string::npos) << "and the quoted one: " << e;
  EXPECT_FALSE(run("reject motor unlock 2\n"));
  // Here the pattern ends in "$", not in a number, so it is accepted, and the default limit is
  // long enough to reach the beep at 1.5 s.
  EXPECT_TRUE(run("expect ^T=\\S+ beep 2$\n")) << "a pattern ending otherwise needs no limit";
}

TEST_F(ScenarioTest, QuotedPatternIsTheTextBetweenTheQuotes) {
  EXPECT_TRUE(run("expect \"beep 2\"\n")) << err.str();
  EXPECT_TRUE(run("expect \"event 2\" within 1\n")) << err.str();
  // The trace line ends right after "event 3", so a pattern with a space behind it finds nothing.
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
  // A press leaves the finger on the sensor while the script goes on, whereas the touch below
  // holds it for 0.1 s, which the clock shows, and then lifts it.
  EXPECT_EQ(board.gpio().finger_id(), 4);
  EXPECT_EQ(board.now_ns(), 250000000u);
  EXPECT_TRUE(run("touch 9 0.1\n"));
  EXPECT_FALSE(board.gpio().finger_present());
  EXPECT_EQ(board.now_ns(), 350000000u);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(sim::Scenario::parse_hex("EF 01 ff", &bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xEF, 0x01, 0xFF}));
}

// One script on a board of its own, powered on, without events.
struct FreshRun {
  sim::Board board{sim::BoardOptions{}};
  std::ostringstream err;
  bool held = false;
  // The scenario ends with the constructor; the board, the messages and the verdict stay as
  // members for the test to inspect.
  explicit FreshRun(const std::string& script) {
    board.power_on();
    sim::Scenario sc(board, err);
    std::istringstream in(script);
    held = sc.run(in, "t.lsim");
  }
};

// The board's full trace, one line each.
std::string lines(sim::Board& b) {
  // Ending each line with a newline lets a test search for several consecutive trace lines as one
  // string, which checks their order and that nothing stands between them.
  std::string out;
  for (const auto& l : b.trace().lines()) out += l + "\n";
  return out;
}

TEST_F(ScenarioTest, InputsAndSayAreTraceLinesThatNoCheckReads) {
  EXPECT_TRUE(run("wait 1.2\nusb   on\nsay  the lock is   plugged in\ntouch 3 0.5\nuart ef 01\n"));
  const std::string t = lines(board);
  // The touch takes from 1.2 to 1.7 s, so the beep at 1.5 s lands between its input line and that
  // of the uart command.
  EXPECT_NE(t.find("T=1.000 event 1\nT=1.200 input usb on\nT=1.200 input say  the lock is   plugged in\n"
                   "T=1.200 input touch 3 0.5\nT=1.500 beep 2\nT=1.700 input uart ef 01\nT=1.700 uart-rx ef01\n"),
            std::string::npos)
      << "in order, at their time; a command's words as one space apart, a say's text as written:\n" << t;
  // A reject that holds here is the counterpart of an expect that fails: both show that the input
  // line, though in the trace, is hidden from checks.
  struct Case {
    const char* script;
    bool holds;
  } cases[] = {
      {"usb on\nexpect usb on within 0\n", false},
      {"usb on\nexpect input within 0\n", false},
      {"say hello\nexpect hello within 0\n", false},
      {"usb on\nreject usb within 0\n", true},
      {"say hello\nreject hello within 0\n", true},
      {"uart ab\nexpect uart-rx ab within 0\n", true},  // the bytes on the line are board output
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    FreshRun r(c.script);
    EXPECT_EQ(r.held, c.holds) << r.err.str();
  }
}

TEST_F(ScenarioTest, TheStoryShowsInputsBesideTheLinesTheChecksMatched) {
  std::ostringstream story;
  scenario.set_story(&story);
  EXPECT_TRUE(run("say one\nwait 1.2\nusb on\nexpect beep\n"));
  // Text from a say stands alone, while inputs and matched lines are indented. "event 1" at 1 s is
  // missing because no check matched it.
  EXPECT_EQ(story.str(), "one\n    T=1.200 input usb on\n    T=1.500 beep 2\n");
}

TEST_F(ScenarioTest, AFailureReportLeavesOutWhatTheFilterDropsButNoFaultLine) {
  board.schedule(3200000000ull, [this] { board.note("fault core: planted"); });
  // The filter would drop the fault line too.
  scenario.set_report_filter([](const std::string& line) {
    // The filter returns true for lines to keep. It drops the three event lines, which is the
    // count in the report, and would drop the planted fault as well, but fault lines are shown
    // regardless.
    return line.find(" event ") == std::string::npos && line.find("planted") == std::string::npos;
  });
  EXPECT_FALSE(run("usb on\nexpect never within 4\n"));
  const std::string e = err.str();
  EXPECT_NE(e.find("last trace lines (3 lines among them left out by --quiet-log):\n  T=0.000 input usb on\n"
                   "  T=1.500 beep 2\n  T=3.200 fault core: planted\n"),
            std::string::npos)
      << e;
}

TEST_F(ScenarioTest, RepeatRunsItsLinesNTimesNestedToo) {
  EXPECT_TRUE(run("repeat 2\n  repeat 3\n    usb on\n  end\n  wait 1\nend\n")) << err.str();
  // Two outer passes of three inner ones give six inputs, and the wait, which belongs to the outer
  // block, runs twice and brings the clock to 2 s.
  size_t inputs = 0;
  for (const auto& l : board.trace().lines()) inputs += sim::Trace::is_input_line(l);
  EXPECT_EQ(inputs, 6u);
  EXPECT_EQ(board.now_ns(), 2000000000u);
  // A check inside a block runs each pass, and a failure names the pass: passes 1 and 2 (at 3 s
  // and 4 s) match events 2 and 3, which came after the last usb on.
  EXPECT_FALSE(run("repeat 3\n  wait 1\n  expect event within 0\nend\n"));
  // A match uses up its line, so the two events left serve two passes and the third, at 5 s, finds
  // none.
  EXPECT_NE(err.str().find("t.lsim:3: expected /event/ within 0 s (pass 3 of 3 of the repeat on line 1)\n"),
            std::string::npos)
      << err.str();
}

TEST_F(ScenarioTest, RepeatBlocksThatDoNotCloseOrCountAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char* script;
    const char* says;
  } cases[] = {
      {"repeat\nend\n", "t.lsim:1: repeat needs a count 1..1000000 (usage: repeat N, the lines to repeat, end)"},
      {"repeat 0\nend\n", "t.lsim:1: repeat takes a count 1..1000000, not '0'"},
      {"repeat 1000001\nend\n", "t.lsim:1: repeat takes a count 1..1000000, not '1000001'"},
      {"repeat two\nend\n", "t.lsim:1: repeat takes a count 1..1000000, not 'two'"},
      {"repeat 2 times\nend\n", "t.lsim:1: repeat: unexpected 'times'"},
      {"wait 1\nend\n", "t.lsim:2: end without a repeat before it"},
      {"repeat 2\nend now\n", "t.lsim:2: end: unexpected 'now'"},
      {"repeat 2\n  repeat 2\n  wait 1\nend\n", "t.lsim:1: repeat without its end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    FreshRun r(c.script);
    EXPECT_FALSE(r.held);
    EXPECT_NE(r.err.str().find(c.says), std::string::npos) << r.err.str();
    // Time still at zero shows that the wait in some of these scripts was not run before the
    // refusal.
    EXPECT_EQ(r.board.now_ns(), 0u);
  }
}

// Volts scale linearly, with 4.4 V as the full reading of 4095: 3.3 V gives 3.3 / 4.4 * 4095 =
// 3071.25, stored as 3071. The V must follow the number directly, in either case; without it the
// argument has to be a whole reading, so "3.3" and "1e3" are refused.
TEST_F(ScenarioTest, BatteryTakesTheReadingOrVolts) {
  struct Case {
    const char* arg;
    int reading;  // -1: refused
  } cases[] = {
      {"2900", 2900}, {"0", 0},      {"4095", 4095}, {"3.3V", 3071}, {"3.24V", 3015}, {"4.4V", 4095},
      {"0V", 0},      {"3.3v", 3071}, {"4096", -1},   {"4.5V", -1},   {"-1V", -1},     {"3.3", -1},
      {"V", -1},      {"3.3 V", -1},  {"-5", -1},     {"1e3", -1},    {"abcV", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    FreshRun r(std::string("battery ") + c.arg + "\n");
    // A refused argument fails the whole script, so held must be false exactly for the rows marked
    // -1.
    EXPECT_EQ(r.held, c.reading >= 0) << r.err.str();
    if (c.reading >= 0) EXPECT_EQ(r.board.gpio().battery(), c.reading);
    else EXPECT_NE(r.err.str().find("battery takes a reading 0..4095 or volts 0..4.4V such as 3.3V"), std::string::npos) << r.err.str();
  }
}

}  // namespace
