/*
 * Turns a frame into one line of text: direction mark, bytes grouped by field, then the meaning of
 * the payload. trace_frame rebuilds the bytes with build_frame, cuts them at the layout offsets
 * and appends what meaning() says; trace_bytes first runs raw bytes through a FrameReader and
 * falls back to plain hex. Passwords are masked in two places, the hex group and the text, both
 * steered by carries_password, so a new password command has to be added there.
 */
#include "frame_trace.h"

#include <cstdio>

#include "bulk_transfer.h"
#include "protocol_names.h"

namespace fpctl {
namespace {

constexpr size_t kPasswordBytes = 4;

bool carries_password(const Frame& f) {
  return f.pid == PID_COMMAND && !f.payload.empty() &&
         (f.payload[0] == SET_PWD || f.payload[0] == VFY_PWD || f.payload[0] == FACTORY_TEST_VFY);
}

std::string hex_of(std::span<const uint8_t> b) { return to_hex(b); }

// What the payload says, by identifier and direction.
std::string meaning(Direction dir, const Frame& f) {
  const auto& p = f.payload;
  const auto rest = [&](size_t from) {
    // Starts with a space when there is something to show, so callers append it directly; a
    // payload that ends at or before FROM gives an empty string.
    return p.size() > from ? " " + hex_of(std::span(p).subspan(from)) : std::string();
  };
  switch (f.pid) {
    case PID_COMMAND:
      if (dir == Direction::from_lock) {
        if (auto a = parse_announcement(f))
          return "announces a block of " + std::to_string(a->length) + " bytes, " + a->name;
        return p.empty() ? "command" : "command " + command_label(p[0]) + rest(1);
      }
      if (p.empty()) return "command (empty)";
      if (carries_password(f)) return "command " + command_label(p[0]) + " ********" + rest(1 + kPasswordBytes);
      return "command " + command_label(p[0]) + rest(1);
    case PID_ACK:
      if (p.size() < 2) return "reply" + rest(0);
      return "reply to " + (p[0] == 0x00 ? std::string("a refused frame") : command_label(p[0])) + ": " +
             status_name(p[1]) + rest(2);
    case PID_DATA:
    case PID_LAST_DATA:
      if (p.size() < 2) return "data packet" + rest(0);
      return std::string(f.pid == PID_LAST_DATA ? "last data packet " : "data packet ") +
             std::to_string(p[0] << 8 | p[1]) + ", " + std::to_string(p.size() - 2) + " bytes";
    case PID_DATA_ACK:
      if (p.size() < 3) return "data acknowledgement" + rest(0);
      return "acknowledges packet " + std::to_string(p[0] << 8 | p[1]) + ": " + status_name(p[2]);
    case PID_DEBUG_PRINT:
      return "debug print \"" + debug_print_text(f) + "\"";
    default:
      return "pid 0x" + hex_of(std::span(&f.pid, 1));
  }
}

}  // namespace

std::string trace_frame(Direction dir, const Frame& f) {
  const auto bytes = build_frame(f.address, f.pid, f.payload);
  const std::span<const uint8_t> b(bytes);
  std::string line = dir == Direction::to_lock ? "> " : "< ";
  // build_frame returns an empty vector for an oversized payload; without this test the subspans
  // below would run past the end.
  if (b.size() < FRAME_STA_LEN + FRAME_CRC) return line + "(payload too long for one frame)";
  const std::string mask(2 * kPasswordBytes, '*');
  std::string payload = hex_of(b.subspan(FRAME_STA_LEN, f.payload.size()));
  std::string crc = hex_of(b.subspan(b.size() - 1));
  if (carries_password(f) && f.payload.size() >= 1 + kPasswordBytes) {
    // The first two digits are the command code and stay readable; the next eight are the
    // password. The checksum depends on those bytes, so it is masked as well.
    payload.replace(2, mask.size(), mask);
    crc = "**";
  }
  char tail[64];
  std::snprintf(tail, sizeof tail, " (address 0x%08X, LEN %zu, checksum 0x%s)", f.address, f.payload.size() + 1,
                crc.c_str());
  line += hex_of(b.subspan(0, 2)) + " " + hex_of(b.subspan(2, 4)) + " " + hex_of(b.subspan(FRAME_PID, 1)) + " " +
          hex_of(b.subspan(FRAME_LEN_HIGH, 2)) + " " + payload + " " + crc + "  " + meaning(dir, f) + tail;
  return line;
}

std::string trace_bytes(Direction dir, std::span<const uint8_t> bytes) {
  FrameReader r;
  r.feed(bytes.data(), bytes.size());
  auto f = r.next();
  // The reader skips leading bytes and leaves trailing ones, so equal sizes mean that the input
  // was this frame and nothing else.
  if (f && build_frame(f->address, f->pid, f->payload).size() == bytes.size()) return trace_frame(dir, *f);
  return std::string(dir == Direction::to_lock ? "> " : "< ") + hex_of(bytes) + "  (not a frame)";
}

}  // namespace fpctl
