// The host's side of the lock's host protocol for tests: frames built and checked with the
// protocol's CRC-8, and the lock's frames read back out of the board's trace.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "trace.h"

namespace hostlink {

using Bytes = std::vector<uint8_t>;

enum : uint8_t { kCommand = 0x01, kData = 0x02, kAck = 0x07, kLastData = 0x08, kDataAck = 0x09, kDebugPrint = 0x0a };

struct Frame {
  uint32_t address = 0;
  uint8_t pid = 0;
  Bytes payload;
};

uint8_t crc(const uint8_t* data, size_t len);
Bytes frame(uint8_t pid, const Bytes& payload, uint32_t address = 0);
inline Bytes command(const Bytes& payload) { return frame(kCommand, payload); }
inline Bytes data_ack(uint16_t index, uint8_t status) {
  return frame(kDataAck, {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index), status});
}

Bytes unhex(const std::string& hex);
std::string hex(const Bytes& bytes);

// Every well-formed frame in BYTES, in order; anything else is skipped.
std::vector<Frame> parse_stream(const Bytes& bytes);
// The bytes of trace lines from FROM on whose event starts with EVENT ("uart-tx", "ble-notify"),
// joined, so a reply split into notifications reads as one stream.
Bytes sent_bytes(const sim::Trace& trace, size_t from, const std::string& event);
// Frames the lock sent on EVENT from trace line FROM on, without debug-print frames.
std::vector<Frame> sent_frames(const sim::Trace& trace, size_t from, const std::string& event = "uart-tx");

}  // namespace hostlink
