// What the tests that play the phone against a booted lock need besides the lock fixture: the
// board's unlock log as the flash holds it.
#pragma once
#include <cstdint>
#include <vector>

namespace board_phone {

using Bytes = std::vector<uint8_t>;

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
