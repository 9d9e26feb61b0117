// Helpers of the tests that play the phone against a booted lock: trace lines since a mark,
// hexadecimal, a touch of the key, and the board's unlock log as the flash holds it.
#pragma once
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "board.h"

namespace board_phone {

using Bytes = std::vector<uint8_t>;

// Trace lines from FROM on that match PATTERN: the first group when it has one, else the line.
inline std::vector<std::string> since(sim::Board& b, size_t from, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  const auto& lines = b.trace().lines();
  for (size_t i = from; i < lines.size(); i++) {
    std::smatch m;
    if (std::regex_search(lines[i], m, re)) out.push_back(m.size() > 1 ? m[1].str() : m[0].str());
  }
  return out;
}

inline Bytes unhex(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

inline void touch(sim::Board& b, int finger, double seconds = 0.3) {
  b.press(finger);
  b.run_for(seconds);
  b.lift();
  b.run_for(0.7);
}

// The board record's unlock log (0x08022800) with N items, an hour apart from FIRST_TIME: a
// big-endian count, then [id, 0, time big-endian] per item; item i has id i mod 15.
inline Bytes unlock_log(int n, uint32_t first_time) {
  Bytes log(2 + 6 * 127, 0);
  log[0] = static_cast<uint8_t>(n >> 8);
  log[1] = static_cast<uint8_t>(n);
  for (int i = 0; i < n && i < 127; i++) {
    const uint32_t t = first_time + 3600u * static_cast<uint32_t>(i);
    uint8_t* it = log.data() + 2 + 6 * i;
    it[0] = static_cast<uint8_t>(i % 15);
    it[2] = static_cast<uint8_t>(t >> 24), it[3] = static_cast<uint8_t>(t >> 16);
    it[4] = static_cast<uint8_t>(t >> 8), it[5] = static_cast<uint8_t>(t);
  }
  return log;
}

}  // namespace board_phone
