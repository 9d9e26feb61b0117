// locksim's script parser: every input is a whole script, parsed as locksim parses it before
// anything runs (the steps are not run: a fuzzed "wait" could ask for years of simulation).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "board.h"
#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sim::Board* board = new sim::Board(sim::BoardOptions{});
  std::ostringstream err;
  sim::Scenario scenario(*board, err);
  std::istringstream script(std::string(reinterpret_cast<const char*>(data), size));
  scenario.load(script, "fuzz.lsim");
  return 0;
}
