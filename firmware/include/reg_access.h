// The one way firmware code touches a peripheral register: absolute address, 8, 16 or 32 bits.
// On the target each call is a single volatile load or store; on the host it reaches the
// simulated register file, so drivers run unchanged there and tests can read the access log.
#pragma once
#include <stdint.h>

#if defined(LOCKFIRM_TARGET)

static inline uint32_t reg_read32(uint32_t addr) { return *(volatile uint32_t*)(uintptr_t)addr; }
static inline uint16_t reg_read16(uint32_t addr) { return *(volatile uint16_t*)(uintptr_t)addr; }
static inline uint8_t reg_read8(uint32_t addr) { return *(volatile uint8_t*)(uintptr_t)addr; }
static inline void reg_write32(uint32_t addr, uint32_t v) { *(volatile uint32_t*)(uintptr_t)addr = v; }
static inline void reg_write16(uint32_t addr, uint16_t v) { *(volatile uint16_t*)(uintptr_t)addr = v; }
static inline void reg_write8(uint32_t addr, uint8_t v) { *(volatile uint8_t*)(uintptr_t)addr = v; }

#else

#ifdef __cplusplus
extern "C" {
#endif
uint32_t sim_reg_read(uint32_t addr, unsigned width);
void sim_reg_write(uint32_t addr, unsigned width, uint32_t value);
#ifdef __cplusplus
}
#endif

static inline uint32_t reg_read32(uint32_t addr) { return sim_reg_read(addr, 4); }
static inline uint16_t reg_read16(uint32_t addr) { return (uint16_t)sim_reg_read(addr, 2); }
static inline uint8_t reg_read8(uint32_t addr) { return (uint8_t)sim_reg_read(addr, 1); }
static inline void reg_write32(uint32_t addr, uint32_t v) { sim_reg_write(addr, 4, v); }
static inline void reg_write16(uint32_t addr, uint16_t v) { sim_reg_write(addr, 2, v); }
static inline void reg_write8(uint32_t addr, uint8_t v) { sim_reg_write(addr, 1, v); }

#endif

// Read-modify-write helpers; each is one read and one write of the register.
static inline void reg_set32(uint32_t addr, uint32_t bits) { reg_write32(addr, reg_read32(addr) | bits); }
static inline void reg_clear32(uint32_t addr, uint32_t bits) { reg_write32(addr, reg_read32(addr) & ~bits); }
static inline void reg_set8(uint32_t addr, uint8_t bits) { reg_write8(addr, (uint8_t)(reg_read8(addr) | bits)); }
static inline void reg_clear8(uint32_t addr, uint8_t bits) { reg_write8(addr, (uint8_t)(reg_read8(addr) & ~bits)); }
static inline void reg_set16(uint32_t addr, uint16_t bits) { reg_write16(addr, (uint16_t)(reg_read16(addr) | bits)); }
static inline void reg_clear16(uint32_t addr, uint16_t bits) { reg_write16(addr, (uint16_t)(reg_read16(addr) & ~bits)); }
