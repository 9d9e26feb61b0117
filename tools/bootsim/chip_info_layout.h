// The chip information the boot loader answers to BL_GET_INFO, as the chip lays it out: served
// by bootsim, decoded by serwick-flash (the library passes it on unread).
#pragma once
#include <cstddef>

namespace bootsim::chip_info {

inline constexpr size_t kSize = 36;
inline constexpr size_t kNameAt = 0, kNameBytes = 16;  // the chip's name, zero-padded
// 32 bits each, least significant byte first. The ROM version has its major number in the high
// half and the minor in the low: 0x00010002 is 1.2.
inline constexpr size_t kRomVersionAt = 16, kFlashSizeAt = 20, kRamSizeAt = 24;
inline constexpr size_t kUniqueIdAt = 28, kUniqueIdBytes = 8;
static_assert(kUniqueIdAt + kUniqueIdBytes == kSize);

}  // namespace bootsim::chip_info
