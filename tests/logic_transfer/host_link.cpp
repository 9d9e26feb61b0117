/*
 * Builds frames and reads them back: a two-byte start mark, a 32-bit address, a pid, a 16-bit
 * length and a trailing CRC-8, with multi-byte fields high byte first. For reading, sent_frames
 * takes one event's hex text out of the trace through sent_bytes and unhex, and parse_stream cuts
 * the joined bytes into checked frames. The functions keep no state and share only constants.
 */
#include "host_link.h"

#include <array>
#include <cstdio>

namespace hostlink {
namespace {

// Each entry is the CRC of one byte, polynomial 0x07, high bit first. Bits above the eighth pile
// up in c, but only bit 7 is tested and the cast drops them: for i = 1 the eighth shift gives
// 0x107, stored as 0x07.
constexpr std::array<uint8_t, 256> kCrcTable = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; i++) {
    unsigned c = i;
    for (int b = 0; b < 8; b++) c = (c & 0x80u) ? ((c << 1) ^ 0x07u) : (c << 1);
    t[i] = static_cast<uint8_t>(c);
  }
  return t;
}();

constexpr size_t kHeader = 9;

}  // namespace

uint8_t crc(const uint8_t* data, size_t len) {
  uint8_t c = 0;
  for (size_t i = 0; i < len; i++) c = kCrcTable[data[i] ^ c];
  return c;
}

Bytes frame(uint8_t pid, const Bytes& payload, uint32_t address) {
  // The length counts the CRC too: a 3-byte payload gives 4, and 13 bytes in all.
  const size_t len = payload.size() + 1;
  Bytes f = {0xEF, 0x01, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
             static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), pid,
             static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  f.insert(f.end(), payload.begin(), payload.end());
  f.push_back(crc(f.data(), f.size()));
  return f;
}

Bytes unhex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string hex(const Bytes& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

std::vector<Frame> parse_stream(const Bytes& b) {
  std::vector<Frame> out;
  size_t i = 0;
  while (i + kHeader < b.size()) {
    if (b[i] != 0xEF || b[i + 1] != 0x01) {
      i++;
      continue;
    }
    const size_t len = static_cast<size_t>(b[i + 7]) << 8 | b[i + 8];
    // Zero is refused before len - 1 could wrap. A failed check moves on by one byte, so a frame
    // that begins inside the rejected bytes is still found.
    if (len == 0 || i + kHeader + len > b.size() || crc(&b[i], kHeader + len - 1) != b[i + kHeader + len - 1]) {
      i++;
      continue;
    }
    Frame f;
    f.address = static_cast<uint32_t>(b[i + 2]) << 24 | static_cast<uint32_t>(b[i + 3]) << 16 |
                static_cast<uint32_t>(b[i + 4]) << 8 | b[i + 5];
    f.pid = b[i + 6];
    f.payload.assign(b.begin() + static_cast<long>(i + kHeader), b.begin() + static_cast<long>(i + kHeader + len - 1));
    out.push_back(std::move(f));
    i += kHeader + len;
  }
  return out;
}

Bytes sent_bytes(const sim::Trace& trace, size_t from, const std::string& event) {
  Bytes out;
  const auto& lines = trace.lines();
  const std::string key = " " + event + " ";
  for (size_t i = from; i < lines.size(); i++) {
    const auto at = lines[i].find(key);
    if (at == std::string::npos) continue;
    const Bytes part = unhex(lines[i].substr(at + key.size()));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::vector<Frame> sent_frames(const sim::Trace& trace, size_t from, const std::string& event) {
  std::vector<Frame> out;
  for (auto& f : parse_stream(sent_bytes(trace, from, event)))
    if (f.pid != kDebugPrint) out.push_back(std::move(f));
  return out;
}

}  // namespace hostlink
