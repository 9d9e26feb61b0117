/*
 * Stateless helpers that build ATT error responses, shorten 128-bit UUIDs and print UUIDs as text.
 */
#include "att.h"

#include <cstdio>

namespace sim::att {

namespace {
// 0000xxxx-0000-1000-8000-00805F9B34FB, least significant byte first.
constexpr uint8_t kBaseUuid[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                   0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}  // namespace

Pdu error_rsp(uint8_t request, uint16_t handle, uint8_t code) {
  Pdu p{kErrorRsp, request};
  put16(p, handle);
  p.push_back(code);
  return p;
}

bool uuid16_of(const uint8_t* uuid128_le, uint16_t* out) {
  // Bytes 12 and 13 hold the short UUID: 00 28 there gives 0x2800. On a mismatch *out stays
  // untouched.
  for (int i = 0; i < 16; i++)
    if (i != 12 && i != 13 && uuid128_le[i] != kBaseUuid[i]) return false;
  *out = le16(uuid128_le + 12);
  return true;
}

std::string uuid_text(const uint8_t* le, size_t length) {
  std::string out;
  char b[3];
  for (size_t i = length; i-- > 0;) {
    std::snprintf(b, sizeof b, "%02x", le[i]);
    out += b;
    const size_t done = length - i;
    // Dashes follow bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 digit grouping.
    if (length == 16 && (done == 4 || done == 6 || done == 8 || done == 10)) out += '-';
  }
  return out;
}

}  // namespace sim::att
