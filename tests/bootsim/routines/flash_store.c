// Stores to flash directly, which the chip does not allow: flash changes only through the ROM.
#include <stdint.h>

void entry(void) { *(volatile uint32_t*)0x08000000u = 0; }
