// Reading the embedded flash as memory. On the target the flash is mapped at its address;
// on the host the simulated flash array answers.
#pragma once
#include <stdint.h>
#include <string.h>

#if defined(LOCKFIRM_TARGET)
static inline void flash_read(uint32_t addr, void* dst, uint32_t len) { memcpy(dst, (const void*)(uintptr_t)addr, len); }
static inline uint32_t flash_read32(uint32_t addr) { return *(const volatile uint32_t*)(uintptr_t)addr; }
static inline uint16_t flash_read16(uint32_t addr) { return *(const volatile uint16_t*)(uintptr_t)addr; }
static inline uint8_t flash_read8(uint32_t addr) { return *(const volatile uint8_t*)(uintptr_t)addr; }
#else
#ifdef __cplusplus
extern "C" {
#endif
void sim_flash_read(uint32_t addr, void* dst, uint32_t len);
#ifdef __cplusplus
}
#endif
static inline void flash_read(uint32_t addr, void* dst, uint32_t len) { sim_flash_read(addr, dst, len); }
static inline uint32_t flash_read32(uint32_t addr) { uint32_t v; sim_flash_read(addr, &v, 4); return v; }
static inline uint16_t flash_read16(uint32_t addr) { uint16_t v; sim_flash_read(addr, &v, 2); return v; }
static inline uint8_t flash_read8(uint32_t addr) { uint8_t v; sim_flash_read(addr, &v, 1); return v; }
#endif
