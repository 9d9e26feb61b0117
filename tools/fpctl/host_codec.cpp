/*
 * Builds outgoing frames and cuts incoming ones out of a byte stream mixed with log text. feed()
 * appends to buf_, and next() works at its front until a frame checks out or more bytes are
 * needed; what it passes over goes through skip(), which sorts it into lines for take_log_lines().
 * Call next() until it returns nothing after each feed, since one piece may hold several frames
 * and log text is separated only while next() runs. The hex helpers are independent of the reader.
 */
#include "host_codec.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "hex_text.h"

namespace fpctl {
namespace {

constexpr uint8_t kDebugPrintTag = 0x41;  // DEBUG_PRINT_MODE

constexpr bool known_pid(uint8_t pid) {
  return pid == PID_COMMAND || pid == PID_DATA || pid == PID_ACK || pid == PID_LAST_DATA || pid == PID_DATA_ACK ||
         pid == PID_DEBUG_PRINT;
}

}  // namespace

uint8_t frame_crc(const uint8_t* data, size_t len) { return fsmCRC(data, static_cast<u32>(len)); }

std::vector<uint8_t> build_frame(uint32_t address, uint8_t pid, std::span<const uint8_t> payload) {
  // The checksum counts towards LEN, hence the + 1: with a limit of 256, 255 payload bytes fit and
  // 256 do not.
  if (payload.size() + 1 > FRAME_MOST_LEN) return {};
  static const uint8_t none = 0;  // the builder refuses a null payload pointer
  std::vector<uint8_t> f(FRAME_STA_LEN + payload.size() + FRAME_CRC);
  frameSetPackTmp(static_cast<u16>(payload.size()), payload.empty() ? &none : payload.data(), pid, f.data(), address);
  return f;
}

void FrameReader::feed(const uint8_t* data, size_t n) { buf_.insert(buf_.end(), data, data + n); }

// Bytes that are not part of a frame are log text.
void FrameReader::skip(size_t n) {
  // Text without a newline stays in partial_line_, so a log line cut by a frame or by the end of a
  // piece is joined up later.
  for (size_t i = 0; i < n; i++) {
    const char c = static_cast<char>(buf_[i]);
    if (c == '\n') {
      lines_.push_back(partial_line_);
      partial_line_.clear();
    } else if (c != '\r') {
      partial_line_.push_back(c);
    }
  }
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
}

std::optional<Frame> FrameReader::next() {
  for (;;) {
    // A lone start byte at the very end counts as a possible head and is kept, because its second
    // byte may come with the next feed.
    size_t head = 0;
    while (head < buf_.size() &&
           !(buf_[head] == FRAME_START_HIGH && (head + 1 == buf_.size() || buf_[head + 1] == FRAME_START_LOW)))
      head++;
    skip(head);
    if (buf_.size() < FRAME_STA_LEN) return std::nullopt;
    const size_t len = (size_t{buf_[FRAME_LEN_HIGH]} << 8) | buf_[FRAME_LEN_LOW];
    // A start pattern that cannot begin a frame is passed over one byte at a time, so a real
    // frame right behind it is still found.
    if (len == 0 || len > FRAME_MOST_LEN || !known_pid(buf_[FRAME_PID])) {
      skip(1);
      continue;
    }
    if (buf_.size() < FRAME_STA_LEN + len) return std::nullopt;
    // With LEN 2 the checksum sits at index 10, after 9 header bytes and one payload byte.
    if (frame_crc(buf_.data(), FRAME_STA_LEN + len - 1) != buf_[FRAME_STA_LEN + len - 1]) {
      skip(1);
      continue;
    }
    Frame f;
    f.address = (uint32_t{buf_[2]} << 24) | (uint32_t{buf_[3]} << 16) | (uint32_t{buf_[4]} << 8) | buf_[5];
    f.pid = buf_[FRAME_PID];
    f.payload.assign(buf_.begin() + FRAME_STA_LEN, buf_.begin() + static_cast<std::ptrdiff_t>(FRAME_STA_LEN + len - 1));
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(FRAME_STA_LEN + len));
    return f;
  }
}

std::vector<std::string> FrameReader::take_log_lines() { return std::exchange(lines_, {}); }

std::string debug_print_text(const Frame& frame) {
  if (frame.payload.empty()) return {};
  auto begin = frame.payload.begin() + (frame.payload[0] == kDebugPrintTag ? 1 : 0);
  auto end = std::find(begin, frame.payload.end(), uint8_t{0});
  std::string text(begin, end);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string to_hex(std::span<const uint8_t> bytes) { return cli::hex_text(bytes); }

std::optional<std::vector<uint8_t>> from_hex(const std::string& text) {
  std::vector<uint8_t> out;
  // -1 means that no first digit is waiting; a digit left over at the end makes the whole text
  // invalid.
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

}  // namespace fpctl
