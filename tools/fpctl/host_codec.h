// Frames of the lock's host protocol as the host sees them: building requests and picking the
// lock's frames out of a serial stream that also carries its debug log text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame_pack.h"  // the frame layout, checksum and builder, shared with the firmware

namespace fpctl {

// The lock takes a frame from one serial burst of at most 255 bytes.
constexpr size_t kUartFrameMax = 255;
constexpr size_t kUartPayloadMax = kUartFrameMax - FRAME_STA_LEN - 1;

using Pid = uint8_t;  // PID_COMMAND ... PID_DEBUG_PRINT

// The lock's table-driven CRC-8 over a buffer.
uint8_t frame_crc(const uint8_t* data, size_t len);

struct Frame {
  uint32_t address = 0;
  uint8_t pid = 0;
  std::vector<uint8_t> payload;
};

// A whole frame; empty when the payload does not fit in one (more than 255 bytes).
std::vector<uint8_t> build_frame(uint32_t address, uint8_t pid, std::span<const uint8_t> payload);

// Collects bytes as they arrive, in pieces of any size, and hands out every complete frame whose
// head, length, identifier and checksum hold. Everything else on the line is log text; it is
// kept as lines (line end stripped) for whoever wants to show it.
class FrameReader {
 public:
  void feed(const uint8_t* data, size_t n);
  std::optional<Frame> next();
  std::vector<std::string> take_log_lines();

 private:
  void skip(size_t n);

  std::vector<uint8_t> buf_;
  std::string partial_line_;
  std::vector<std::string> lines_;
};

// The text of a PID_DEBUG_PRINT frame: behind its tag byte, up to the NUL, line end stripped.
std::string debug_print_text(const Frame& frame);

// Bytes as lower-case hexadecimal without separators, and back (either case, spaces allowed).
std::string to_hex(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> from_hex(const std::string& text);

}  // namespace fpctl
