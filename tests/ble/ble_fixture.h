// A booted lock with the stand-in engine, and the board's central speaking to it in hex.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "central.h"

class BleLock : public ::testing::Test {
 protected:
  explicit BleLock(const char* image = LOCKFIRM_IMAGE);
  void SetUp() override;

  sim::Central& central() { return board_.central(); }
  // The lock's answer to one request, as lower-case hex ("" when none came).
  std::string ask(const std::string& request_hex);
  static sim::att::Pdu bytes(const std::string& hex);
  static std::string hex(const sim::att::Pdu& pdu);

  // Finger on the key for SECONDS, lifted, then a little time to finish the processing.
  void touch(int finger, double seconds = 0.3);

  size_t mark() { return board_.trace().lines().size(); }
  std::vector<std::string> lines_since(size_t from, const std::string& pattern);
  std::string dump_since(size_t from);
  // Calls a function of the running firmware image (a protocol's start-up would make it).
  template <typename Fn>
  Fn* image_function(const char* name) {
    return reinterpret_cast<Fn*>(board_.image()->symbol(name));
  }

  sim::Board board_;
};
