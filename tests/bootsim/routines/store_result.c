// Leaves a marker in RAM and returns to the boot loader.
#include <stdint.h>

#include "chip_boot.h"

void entry(void) { *(volatile uint32_t*)CHIP_BOOT_RESULT_ADDR = 0xC0DEu; }
