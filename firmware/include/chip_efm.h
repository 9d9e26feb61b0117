// Embedded flash controller (EFM) of the microcontroller and the boot-ROM flash routines.
// Plain macros so that C and C++ code, the flash algorithm and the simulated register file
// all take the chip's fixed values from this one place.
#pragma once

#ifndef EFM_BASE_ADDR
#define EFM_BASE_ADDR 0x40003800u
#endif

// Register offsets from EFM_BASE_ADDR.
#define EFM_EFCR_OFFSET 0x00u    // flash control register; low 4 bits are the read wait states
#define EFM_KEY_OFFSET 0x04u     // key register: unlocks or locks the configuration registers
#define EFM_ACCESS_OFFSET 0x08u  // access register: takes the fixed access sequence once unlocked

#define EFM_EFCR_ADDR (EFM_BASE_ADDR + EFM_EFCR_OFFSET)
#define EFM_KEY_ADDR (EFM_BASE_ADDR + EFM_KEY_OFFSET)
#define EFM_ACCESS_ADDR (EFM_BASE_ADDR + EFM_ACCESS_OFFSET)

#define EFM_EFCR_RWSC_MASK 0x0Fu

// The two key words of the key register: the first unlocks the controller (before erasing or
// trimming), the second locks it again.
#define EFM_KEY_UNLOCK 0x5A3C96E1u
#define EFM_KEY_LOCK 0xA5C3691Eu

// Thumb entry addresses (bit 0 set) of the boot-ROM flash routines.
#define EFM_ROM_INIT_ENTRY 0x04005C51u     // void (uint32_t flash_clk_khz)
#define EFM_ROM_ERASE_ENTRY 0x04005AD3u    // uint8_t (uint32_t addr, uint32_t pages_512b); 0 on success
#define EFM_ROM_PROGRAM_ENTRY 0x04005ACDu  // uint8_t (uint32_t addr, uint32_t words, const uint32_t* src); 0 on success
