// The host's side of the wire for the host-protocol tests: frames built with a checksum
// computed bit by bit (independently of the firmware's table), and replies read from the trace.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hex_text.h"

namespace hostwire {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kAnyDevice = 0;
constexpr uint32_t kDefaultAddress = 0xFFFFFFFF;
constexpr uint8_t kCommand = 0x01, kData = 0x02, kAck = 0x07, kLastData = 0x08, kDataAck = 0x09;

uint8_t crc8(const Bytes& bytes);
// A frame with the given LEN field (payload + 1 unless a test wants it wrong) and a good checksum.
Bytes frame(uint32_t address, uint8_t pid, const Bytes& payload);
Bytes frame_with_len(uint32_t address, uint8_t pid, const Bytes& payload, uint16_t len_field);
// The device's reply frame with PID_ACK, as the trace shows it.
std::string ack_hex(uint32_t address, const Bytes& payload);
inline std::string hex(const Bytes& bytes) { return cli::hex_text(bytes); }
Bytes cat(Bytes a, const Bytes& b);

// Payloads of the frames a trace line "uart-tx <hex>" or "ble-notify <hex>" carries, from
// trace LINES starting at FROM.
std::vector<std::string> sent_since(const std::vector<std::string>& lines, size_t from, const std::string& kind = "uart-tx");

}  // namespace hostwire
