// The chip information by field (layout: tools/bootsim/chip_info_layout.h): the chip's name, the
// boot ROM's version, flash and RAM size and its unique id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace flasher {

struct ChipInfo {
  std::string name;
  uint32_t rom_version = 0;  // major in the high half, minor in the low: 0x00010002 is 1.2
  uint32_t flash_size = 0, ram_size = 0;
  std::string unique_id;  // hexadecimal
};

// From the result's hexadecimal text; nullopt when it is not 36 bytes.
std::optional<ChipInfo> decode_chip_info(const std::string& hex);
// "1.2 (0x00010002)".
std::string rom_version_text(uint32_t v);

}  // namespace flasher
