/*
 * Prints the number formats, the password gate and the frame layout, then works a HAND_SHAKE
 * exchange through byte by byte. The two sample frames come from build_frame and their checksum
 * steps from frame_crc, so the printed bytes follow the codec; the prose around them is fixed text
 * and has to be edited by hand when the layout or the checksum changes. The helpers just format
 * bytes, and nothing is sent or kept between calls.
 */
#include "frame_help.h"

#include <cstdio>
#include <string>
#include <vector>

#include "host_codec.h"
#include "host_codes.h"

namespace fpctl {
namespace {

// SPLIT is the index of the byte that gets a bar in front of it instead of a space. An index at or
// past the end gives no bar, which is how running_crc asks for a plain list.
std::string spaced_hex(const std::vector<uint8_t>& bytes, size_t split) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < bytes.size(); i++) {
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    s += (i ? (i == split ? " | " : " ") : "") + std::string(b);
  }
  return s;
}

// The checksum after each byte of FRAME but its last, the checksum itself.
std::string running_crc(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> steps;
  // Prefixes of 1 to size - 1 bytes are summed, so the last step equals the frame's own checksum
  // byte. The 11-byte HAND_SHAKE request gives 10 steps.
  for (size_t n = 1; n < frame.size(); n++) steps.push_back(frame_crc(frame.data(), n));
  return spaced_hex(steps, steps.size());
}

}  // namespace

void print_frame_help(std::ostream& out) {
  const uint8_t request[] = {HAND_SHAKE};
  const uint8_t reply[] = {HAND_SHAKE, PS_OK};
  const auto req = build_frame(0xFFFFFFFF, PID_COMMAND, request);
  const auto rep = build_frame(0xFFFFFFFF, PID_ACK, reply);
  out << "numbers: decimal, or hexadecimal with 0x (42 and 0x2a are the same password, id or address).\n"
         "\n"
         "the password gate: SET_PWD NEW_PASSWORD turns it on, and from then on the lock answers every command\n"
         "but VFY_PWD with PS_MUST_VERIFY_PWD until the password is verified (--password P does that before each\n"
         "command). It stays on across restarts, and no command turns it off: only a lock whose system\n"
         "parameter record is erased (flash 0x08025200-0x080255ff, as on a freshly programmed chip) starts\n"
         "without it.\n"
         "\n"
         "frames (requests and replies alike; fields of two or four bytes are sent high byte first):\n"
         "  ef 01        header\n"
         "  A3 A2 A1 A0  device address (--address; 0 reaches any lock, whose reply carries its own)\n"
         "  PID          packet identifier: 01 command, 02 data, 07 reply, 08 last data, 09 data\n"
         "               acknowledgement, 0a debug print\n"
         "  LEN (2)      payload bytes + 1 (the checksum); at most 256\n"
         "  payload      LEN - 1 bytes: a command's code and parameters; a reply's code, status and data\n"
         "  checksum     CRC-8 over every byte before it: polynomial 0x07 (x^8 + x^2 + x + 1), initial\n"
         "               value 0, not reflected, no final XOR. For each byte: crc = crc XOR byte, then 8\n"
         "               times: crc = (crc << 1) XOR (0x07 if the top bit was set), kept to 8 bits.\n"
         "  worked example, HAND_SHAKE to address 0xFFFFFFFF (fpctl HAND_SHAKE):\n"
         "    request       "
      << spaced_hex(req, req.size() - 1) << "\n    crc per byte  " << running_crc(req)
      << "\n    (the first byte: 00 XOR ef = ef, shifted 8 times gives 83)\n    reply PS_OK   "
      << spaced_hex(rep, rep.size() - 1) << "\n    crc per byte  " << running_crc(rep) << "\n\n";
}

}  // namespace fpctl
