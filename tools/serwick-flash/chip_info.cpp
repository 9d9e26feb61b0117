/*
 * Turns the chip information's hexadecimal text into named fields and formats the ROM version for
 * display.
 */
#include "chip_info.h"

#include <cstdio>
#include <vector>

#include "chip_info_layout.h"

namespace flasher {
namespace {

using namespace bootsim::chip_info;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened first: promoted to int, 0x80 or more shifted by 24 would reach the
  // sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

std::optional<ChipInfo> decode_chip_info(const std::string& hex) {
  if (hex.size() != 2 * kSize) return std::nullopt;
  std::vector<uint8_t> b;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1) return std::nullopt;
    b.push_back(static_cast<uint8_t>(v));
  }
  ChipInfo c;
  // The name ends at a zero byte or at the field's end; bytes outside printable ASCII become '.'.
  for (size_t i = kNameAt; i < kNameAt + kNameBytes && b[i]; i++) c.name += (b[i] >= ' ' && b[i] <= '~') ? static_cast<char>(b[i]) : '.';
  c.rom_version = le32(b, kRomVersionAt);
  c.flash_size = le32(b, kFlashSizeAt);
  c.ram_size = le32(b, kRamSizeAt);
  c.unique_id = hex.substr(2 * kUniqueIdAt, 2 * kUniqueIdBytes);
  return c;
}

std::string rom_version_text(uint32_t v) {
  char t[32];
  std::snprintf(t, sizeof t, "%u.%u (0x%08x)", v >> 16, v & 0xFFFFu, v);
  return t;
}

}  // namespace flasher
