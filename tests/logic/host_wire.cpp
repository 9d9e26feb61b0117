/*
 * Builds host frames as byte vectors and picks replies out of trace text. Both frame builders end
 * in frame_with_len, which appends the crc8 of what it has assembled; ack_hex turns such a frame
 * into hex for comparing with what sent_since returns.
 */
#include "host_wire.h"

#include <cstdio>

namespace hostwire {

uint8_t crc8(const Bytes& bytes) {
  uint8_t c = 0;
  for (uint8_t b : bytes) {
    c ^= b;
    // Most significant bit first, from a zero start: the single byte 0x01 gives 0x07.
    for (int i = 0; i < 8; i++) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
  }
  return c;
}

Bytes frame_with_len(uint32_t address, uint8_t pid, const Bytes& payload, uint16_t len_field) {
  Bytes f = {0xEF,
             0x01,
             static_cast<uint8_t>(address >> 24),
             static_cast<uint8_t>(address >> 16),
             static_cast<uint8_t>(address >> 8),
             static_cast<uint8_t>(address),
             pid,
             static_cast<uint8_t>(len_field >> 8),
             static_cast<uint8_t>(len_field)};
  f.insert(f.end(), payload.begin(), payload.end());
  // Computed before the append, so it covers everything from 0xEF to the last payload byte.
  f.push_back(crc8(f));
  return f;
}

Bytes frame(uint32_t address, uint8_t pid, const Bytes& payload) {
  // LEN counts the checksum too: two payload bytes give LEN 3 in a 12-byte frame.
  return frame_with_len(address, pid, payload, static_cast<uint16_t>(payload.size() + 1));
}

std::string ack_hex(uint32_t address, const Bytes& payload) { return hex(frame(address, kAck, payload)); }

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> sent_since(const std::vector<std::string>& lines, size_t from, const std::string& kind) {
  std::vector<std::string> out;
  // The spaces on both sides make the kind match only as a whole word.
  const std::string tag = " " + kind + " ";
  for (size_t i = from; i < lines.size(); i++) {
    const size_t at = lines[i].find(tag);
    if (at != std::string::npos) out.push_back(lines[i].substr(at + tag.size()));
  }
  return out;
}

}  // namespace hostwire
