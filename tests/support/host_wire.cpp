/*
 * Builds and reads host protocol frames, and recovers them from trace text. For reading, the hex
 * of the matching trace lines is joined into one byte stream before it is searched, because a
 * frame may be spread over several lines. The builders and the parser share one checksum function.
 */
#include "host_wire.h"

#include <cstdio>

namespace hostwire {
namespace {

constexpr size_t kHeader = 9;  // EF 01, address, PID, LEN

}  // namespace

uint8_t crc8(const uint8_t* data, size_t len) {
  uint8_t c = 0;
  for (size_t n = 0; n < len; n++) {
    c ^= data[n];
    // Shifts the top bit out first; when it was set, the polynomial is folded in.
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
  f.push_back(crc8(f));
  return f;
}

Bytes frame(uint32_t address, uint8_t pid, const Bytes& payload) {
  // LEN counts the checksum byte too, so an empty payload gives 1.
  return frame_with_len(address, pid, payload, static_cast<uint16_t>(payload.size() + 1));
}

std::string ack_hex(uint32_t address, const Bytes& payload) { return hex(frame(address, kAck, payload)); }

Bytes unhex(const std::string& hex) {
  Bytes out;
  // Takes whole pairs only; an odd last digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Frame> parse_stream(const Bytes& b) {
  std::vector<Frame> out;
  size_t i = 0;
  // Goes on while at least one byte follows a full header, so the LEN bytes can be read.
  while (i + kHeader < b.size()) {
    if (b[i] != 0xEF || b[i + 1] != 0x01) {
      i++;
      continue;
    }
    const size_t len = static_cast<size_t>(b[i + 7]) << 8 | b[i + 8];
    // The order matters: a zero LEN would make the checksum index and length wrong, and the bounds
    // must hold before the checksum reads the bytes.
    if (len == 0 || i + kHeader + len > b.size() || crc8(&b[i], kHeader + len - 1) != b[i + kHeader + len - 1]) {
      // Moves on by one byte, not by LEN, so a real frame that starts inside a false one is still
      // found.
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

std::vector<std::string> sent_since(const std::vector<std::string>& lines, size_t from, const std::string& kind) {
  std::vector<std::string> out;
  // The spaces on both sides make the kind match as a whole word.
  const std::string tag = " " + kind + " ";
  for (size_t i = from; i < lines.size(); i++) {
    const size_t at = lines[i].find(tag);
    if (at != std::string::npos) out.push_back(lines[i].substr(at + tag.size()));
  }
  return out;
}

Bytes sent_bytes(const std::vector<std::string>& lines, size_t from, const std::string& kind) {
  Bytes out;
  for (const auto& h : sent_since(lines, from, kind)) {
    const Bytes part = unhex(h);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::vector<Frame> sent_frames(const std::vector<std::string>& lines, size_t from, const std::string& kind) {
  std::vector<Frame> out;
  for (auto& f : parse_stream(sent_bytes(lines, from, kind)))
    if (f.pid != kDebugPrint) out.push_back(std::move(f));
  return out;
}

}  // namespace hostwire
