/*
 * Cuts one package into fixed 20-byte frames for sending and joins received frames back into
 * packages. Both directions rely on the same checksum, filled in last when a frame is built and
 * tested before its header is used. Between calls only the bytes gathered so far are kept, so
 * frames have to be fed in sequence order.
 */
#include "phone_b.h"

namespace phone::b {

uint8_t checksum(const uint8_t* frame) {
  uint8_t sum = 0;
  for (int i = 2; i < 19; i++) sum = static_cast<uint8_t>(sum + frame[i]);
  return sum;
}

std::vector<Frame> frames(uint16_t code, const std::vector<uint8_t>& data) {
  // Rounds up: 12 bytes need one frame, 13 need (13 + 11) / 12 = 2. Empty data still takes one
  // frame, to carry the code.
  const size_t count = data.empty() ? 1 : (data.size() + 11) / 12;
  std::vector<Frame> out(count);
  for (size_t i = 0; i < count; i++) {
    Frame& f = out[i];
    f.fill(0);
    const size_t off = 12 * i;
    const size_t len = i + 1 < count ? 12 : data.size() - off;
    f[0] = 0xAA;
    f[1] = 0x55;
    f[2] = static_cast<uint8_t>(count);
    f[3] = static_cast<uint8_t>(i + 1);
    f[4] = static_cast<uint8_t>(code >> 8);
    f[5] = static_cast<uint8_t>(code);
    f[6] = static_cast<uint8_t>(len);
    for (size_t k = 0; k < len; k++) f[7 + k] = data[off + k];
    f[19] = checksum(f.data());
  }
  return out;
}

std::optional<Package> Reassembler::feed(const uint8_t* f, size_t length, const char** error) {
  auto fail = [&](const char* why) -> std::optional<Package> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (length != 20 || f[0] != 0xAA || f[1] != 0x55) return fail("not a protocol B frame");
  if (checksum(f) != f[19]) return fail("bad checksum");
  const size_t count = f[2], seq = f[3], len = f[6];
  if (count == 0 || seq == 0 || seq > count || len > 12) return fail("bad frame header");
  // Drops what an unfinished package left behind.
  if (seq == 1) data_.clear();
  data_.insert(data_.end(), f + 7, f + 7 + len);
  // More frames are due; unlike a failure, this leaves ERROR untouched.
  if (seq != count) return std::nullopt;
  Package p{static_cast<uint16_t>(f[4] << 8 | f[5]), std::move(data_)};
  data_.clear();
  return p;
}

}  // namespace phone::b
