// Scripts the fuzzer found: each is refused with a message, before anything runs. A huge count
// must be refused by locksim's own bound check, before the regex compiler reads it (the fuzz
// build saw that compiler overflow); some compilers throw instead, which would hide a gap here.
#include <gtest/gtest.h>

#include <sstream>

#include "board.h"
#include "scenario.h"

TEST(ScriptFindings, HugeRepetitionCountsAndBackReferencesAreRefused) {
  sim::Board board{sim::BoardOptions{}};
  struct Case {
    const char* script;
    bool loads;
  } cases[] = {
      {"expect uart-tx ef01[0-9a-f]{66666666666666666666666666}00\n", false},  // overflowed the regex compiler
      {"expect x{2,100000}\n", false},
      {"expect [0-9a-f]{666666666666666666666 x\n", false},  // never closed, read all the same
      {"expect a\\\\{99999}\n", false},                  // a backslash, then its repetition
      {"expect [{]99999 within 1\n", true},                  // a brace in a bracket expression is text
      {"expect to en\\77777777777777777777777 x\n", false},  // a back-reference number overflowed too
      {"expect x{1,1000} within 1\n", true},
      {"expect literal \\{123456789}\n", true},  // an escaped brace is text
      // A ']' closes a bracket expression even as its first character: the count that follows
      // belongs to the class ("[]" matches nothing, "[^]" anything) and reached the compiler.
      {"expect []{99999999999}\n", false},
      {"expect [^]{99999999999}\n", false},
      {"expect []a]{99999999999}\n", false},  // "a]" after an empty class: the count is on "]"
      {"expect [\\]]{99999999999}\n", false},  // an escaped ] stays in the class, the next one ends it
      {"expect [[:digit:]]{99999999999}\n", false},
      {"expect [[:digit:]{]{9} within 1\n", true},  // the brace is in the class, the count a small one
      {"expect \\c{99999} within 1\n", true},  // \cX takes the brace as its letter
      {"expect x[]{1000} within 1\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::ostringstream err;
    sim::Scenario scenario(board, err);
    std::istringstream in(c.script);
    EXPECT_EQ(scenario.load(in, "f.lsim"), c.loads) << err.str();
    if (!c.loads) {
      // Refused by the bound check itself, before the compiler reads the count.
      EXPECT_NE(err.str().find("f.lsim:1: bad pattern"), std::string::npos) << err.str();
      EXPECT_NE(err.str().find("a repetition count above 1000"), std::string::npos) << err.str();
    }
  }
}
