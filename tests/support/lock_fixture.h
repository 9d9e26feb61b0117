// A lock booted on the simulated board with the stand-in matching library, and the gestures and
// trace readings the board tests are written in.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board.h"

namespace lock {

// Finger on the key for SECONDS, lifted, then a little time to finish the processing.
void touch(sim::Board& board, int finger, double seconds = 0.3);
// Trace lines from FROM on that match PATTERN: the first group when it has one, else the match.
std::vector<std::string> since(sim::Board& board, size_t from, const std::string& pattern);
std::string dump_since(sim::Board& board, size_t from);

}  // namespace lock

// Which image boots, at which clock, and how long it runs before the test starts.
struct LockSetup {
  const char* image = LOCKFIRM_IMAGE;
  uint32_t clock_unix = 0;
  double settle_s = 2.0;
};

class LockBoard : public ::testing::Test {
 protected:
  explicit LockBoard(const LockSetup& setup = {});
  void SetUp() override;

  void touch(int finger, double seconds = 0.3) { lock::touch(board_, finger, seconds); }
  // The hold gesture: an authentication touch kept on for SECONDS.
  void hold(int finger, double seconds) { touch(finger, seconds); }
  // Enrols FINGER through the local gesture; ADMIN verifies when fingers are already enrolled.
  void enrol(int finger, int admin = -1);

  size_t mark() { return board_.trace().lines().size(); }
  std::vector<std::string> since(size_t from, const std::string& pattern) { return lock::since(board_, from, pattern); }
  int count_since(size_t from, const std::string& pattern) { return static_cast<int>(since(from, pattern).size()); }
  bool seen_since(size_t from, const std::string& pattern) { return count_since(from, pattern) > 0; }
  std::string dump_since(size_t from) { return lock::dump_since(board_, from); }
  // Power off and on again, then the same settling time as the first boot.
  void restart();

  sim::Board board_;

 private:
  double settle_s_;
};
