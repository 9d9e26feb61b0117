// A long run keeps few trace lines: with keep_needed_only the store holds what the script can
// still match (the lines since its last match while an expect or reject is to come) and a short
// tail, while every line still reaches the listeners.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "scenario.h"

namespace {

class TraceRetention : public ::testing::Test {
 protected:
  void SetUp() override {
    board.trace().keep_needed_only(true);
    board.trace().on_line([this](const std::string&) {
      ++streamed;
      most_kept = std::max(most_kept, board.trace().lines().size());
    });
    board.power_on();
  }
  // A line every 10 ms of virtual time, numbered from 1, and a marker every 10 s.
  void lines_for(double seconds) {
    const uint64_t step = 10000000ull;
    for (uint64_t t = step, n = 1; t <= static_cast<uint64_t>(seconds * 1e9); t += step, ++n)
      board.schedule(t, [this, n] { board.note((n % 1000 == 0 ? "marker " : "tick ") + std::to_string(n)); });
  }
  bool run(const std::string& text) {
    std::istringstream in(text);
    return scenario.run(in, "t.lsim");
  }

  sim::Board board{sim::BoardOptions{}};
  std::ostringstream err;
  sim::Scenario scenario{board, err};
  size_t streamed = 0;
  size_t most_kept = 0;
};

TEST_F(TraceRetention, WithoutAScriptOnlyTheTailStays) {
  lines_for(1000);  // 100 000 lines
  board.run_for(1000);
  EXPECT_EQ(streamed, 100000u);
  EXPECT_LT(most_kept, 200u);
  EXPECT_EQ(board.trace().lines().back(), "T=1000.000 marker 100000");
  EXPECT_EQ(board.trace().count(), 100000u);
}

TEST_F(TraceRetention, ExpectsMatchingAsTheyGoKeepTheLinesSinceTheLastMatch) {
  lines_for(1000);
  std::string script;
  for (int m = 1000; m <= 100000; m += 1000) script += "expect marker " + std::to_string(m) + "$ within 11\n";
  EXPECT_TRUE(run(script)) << err.str();
  EXPECT_LT(most_kept, 2 * 1000u + 200u) << "about one marker's worth of lines, not the run's";
  EXPECT_EQ(streamed, 100000u);
}

TEST_F(TraceRetention, LinesAWaitPassedStayForTheNextExpect) {
  // The expect after the wait searches everything since the previous match; the trace must not
  // have dropped it, nor the lines a reject looks at.
  lines_for(60);
  EXPECT_TRUE(run("expect tick 5$\nwait 50\nreject nothing-like-this within 1\nexpect tick 6$\nexpect marker 5000$ within 10\n"))
      << err.str();
  // After the last expect nothing is needed any more.
  board.run_for(5);
  EXPECT_LT(board.trace().lines().size(), 200u);
  EXPECT_EQ(board.trace().count(), streamed);
}

TEST_F(TraceRetention, FailureStillShowsTheLastLines) {
  lines_for(30);
  EXPECT_FALSE(run("wait 20\nexpect never within 1\n"));
  EXPECT_NE(err.str().find("T=21.000 tick 2100"), std::string::npos) << err.str();
}

// A trace nobody listens to writes a line's time into it only when the line is read. What is
// read must be what a listener was given, through a fault line (formatted at once), a read in
// the middle, a listener that comes late, and the drops of a long run.
TEST(TraceUnheard, ReadsTheLinesAListenerWasGiven) {
  sim::Trace unheard, heard;
  std::vector<std::string> streamed;
  heard.on_line([&](const std::string& line) { streamed.push_back(line); });
  unheard.keep_needed_only(true);
  heard.keep_needed_only(true);
  for (uint64_t n = 0; n < 600; n++) {
    const std::string event = (n == 120 ? "fault " : "tick ") + std::to_string(n);
    unheard.emit(n * 1500000, event);
    heard.emit(n * 1500000, event);
    if (n == 150) {
      EXPECT_EQ(unheard.line(unheard.count() - 1), "T=0.225 tick 150");
    }
    if (n == 400) unheard.on_line([](const std::string&) {});
  }
  EXPECT_EQ(unheard.count(), heard.count());
  EXPECT_EQ(unheard.first_kept(), heard.first_kept());
  EXPECT_EQ(unheard.lines(), heard.lines());
  EXPECT_EQ(unheard.lines().back(), streamed.back());
  ASSERT_EQ(unheard.faults().size(), 1u);
  EXPECT_EQ(unheard.faults()[0].line, "T=0.180 fault 120");

  sim::Trace never_read;
  for (uint64_t n = 0; n < 300; n++) never_read.emit(n * 1000000, "tick " + std::to_string(n));
  never_read.keep_needed_only(true);  // drops what was never formatted
  never_read.emit(300000000, "tick 300");
  const size_t first = never_read.first_kept();
  EXPECT_GT(first, 0u);
  EXPECT_EQ(never_read.lines().front(), sim::Trace::format(first * 1000000, "tick " + std::to_string(first)));
  EXPECT_EQ(never_read.lines().back(), "T=0.300 tick 300");
}

}  // namespace
