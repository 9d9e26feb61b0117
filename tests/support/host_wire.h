// The host's side of the lock's host protocol for tests, written from the frame layout and not
// from the firmware's code: EF 01, address (4, big-endian), PID, LEN (2, big-endian: payload + 1),
// payload, then CRC-8 (polynomial 0x07, initial 0) over everything before it. The checksum is
// computed bit by bit, so a wrong table in the lock or a client cannot agree with it by accident.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hex_text.h"

namespace hostwire {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kAnyDevice = 0;
constexpr uint32_t kDefaultAddress = 0xFFFFFFFF;
enum : uint8_t { kCommand = 0x01, kData = 0x02, kAck = 0x07, kLastData = 0x08, kDataAck = 0x09, kDebugPrint = 0x0a };

struct Frame {
  uint32_t address = 0;
  uint8_t pid = 0;
  Bytes payload;
};

uint8_t crc8(const uint8_t* data, size_t len);
inline uint8_t crc8(const Bytes& bytes) { return crc8(bytes.data(), bytes.size()); }

// A frame with the given LEN field (payload + 1 unless a test wants it wrong) and a good checksum.
Bytes frame_with_len(uint32_t address, uint8_t pid, const Bytes& payload, uint16_t len_field);
Bytes frame(uint32_t address, uint8_t pid, const Bytes& payload);
inline Bytes command(const Bytes& payload, uint32_t address = kAnyDevice) { return frame(address, kCommand, payload); }
inline Bytes data_ack(uint16_t index, uint8_t status) {
  return frame(kAnyDevice, kDataAck, {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index), status});
}
// The device's reply frame with PID_ACK, as the trace shows it.
std::string ack_hex(uint32_t address, const Bytes& payload);

inline std::string hex(const Bytes& bytes) { return cli::hex_text(bytes); }
Bytes unhex(const std::string& hex);
Bytes cat(Bytes a, const Bytes& b);

// Every well-formed frame in BYTES, in order; anything else is skipped.
std::vector<Frame> parse_stream(const Bytes& bytes);

// The hex of trace LINES from FROM on whose event is KIND ("uart-tx", "ble-notify"), one string
// a line.
std::vector<std::string> sent_since(const std::vector<std::string>& lines, size_t from, const std::string& kind = "uart-tx");
// The same lines' bytes joined, so a reply split into notifications reads as one stream.
Bytes sent_bytes(const std::vector<std::string>& lines, size_t from, const std::string& kind);
// Frames the lock sent on KIND from trace line FROM on, without debug-print frames.
std::vector<Frame> sent_frames(const std::vector<std::string>& lines, size_t from, const std::string& kind = "uart-tx");

}  // namespace hostwire
