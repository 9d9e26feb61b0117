// The DisBoot chip routine as built for the chip: Thumb code linked to run at
// CHIP_BOOT_STUB_ADDR, padded to CHIP_BOOT_STUB_SIZE bytes. Generated at build time.
#pragma once

#include <cstdint>

#include "chip_boot.h"

namespace serwick {
extern const uint8_t disboot_image[CHIP_BOOT_STUB_SIZE];
}
