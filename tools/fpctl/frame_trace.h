// fpctl --trace: one line per frame on the line, its bytes grouped by field and what they mean.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host_codec.h"

namespace fpctl {

enum class Direction { to_lock, from_lock };

// "> ef01 ffffffff 01 0002 23 1a  command HAND_SHAKE (address 0xFFFFFFFF, LEN 2, checksum 0x1a)".
// The four password bytes of the password commands, and the checksum over them, are masked.
std::string trace_frame(Direction dir, const Frame& frame);
// Bytes sent as they are (fpctl raw, the wake byte): decoded when they are one whole frame.
std::string trace_bytes(Direction dir, std::span<const uint8_t> bytes);

}  // namespace fpctl
