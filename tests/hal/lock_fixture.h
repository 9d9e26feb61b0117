// A lock booted on the simulated board with the stand-in matching library, and the gestures the
// board tests are written in.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "board.h"

class LockBoard : public ::testing::Test {
 protected:
  explicit LockBoard(uint32_t clock_unix = 0);
  void SetUp() override;

  // Finger on the key for SECONDS, lifted, then a little time to finish the processing.
  void touch(int finger, double seconds = 0.3);
  // The hold gesture: an authentication touch kept on for SECONDS.
  void hold(int finger, double seconds) { touch(finger, seconds); }
  // Enrols FINGER through the local gesture; ADMIN verifies when fingers are already enrolled.
  void enrol(int finger, int admin = -1);

  size_t mark() { return board_.trace().lines().size(); }
  // Trace lines since FROM matching the regular expression PATTERN.
  int count_since(size_t from, const std::string& pattern);
  bool seen_since(size_t from, const std::string& pattern) { return count_since(from, pattern) > 0; }
  std::string dump_since(size_t from);

  sim::Board board_;
};
