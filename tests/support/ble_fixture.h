// A booted lock with the stand-in engine, and the board's central speaking to it in hex.
#pragma once
#include <string>
#include <vector>

#include "central.h"
#include "lock_fixture.h"

class BleLock : public LockBoard {
 protected:
  explicit BleLock(const char* image = LOCKFIRM_IMAGE) : LockBoard({.image = image, .settle_s = 1.0}) {}

  sim::Central& central() { return board_.central(); }
  // The lock's answer to one request, as lower-case hex ("" when none came).
  std::string ask(const std::string& request_hex);
  static sim::att::Pdu bytes(const std::string& hex);
  static std::string hex(const sim::att::Pdu& pdu);

  // Trace lines from FROM on matching PATTERN, without their time stamp.
  std::vector<std::string> lines_since(size_t from, const std::string& pattern);
  // Calls a function of the running firmware image (a protocol's start-up would make it).
  template <typename Fn>
  Fn* image_function(const char* name) {
    return reinterpret_cast<Fn*>(board_.image()->symbol(name));
  }
};
