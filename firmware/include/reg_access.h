// The one way firmware code touches a peripheral register: absolute address, 8, 16 or 32 bits.
// The linked port provides the accessors (port_access_impl.h): reg_read32, reg_read16, reg_read8,
// reg_write32, reg_write16, reg_write8. On the target each is a single volatile load or store; on
// the host it reaches the simulated register file, so drivers run unchanged there and tests can
// read the access log.
#pragma once
#include <stdint.h>

#include "port_access_impl.h"

// Read-modify-write helpers; each is one read and one write of the register.
static inline void reg_set32(uint32_t addr, uint32_t bits) { reg_write32(addr, reg_read32(addr) | bits); }
static inline void reg_clear32(uint32_t addr, uint32_t bits) { reg_write32(addr, reg_read32(addr) & ~bits); }
static inline void reg_set8(uint32_t addr, uint8_t bits) { reg_write8(addr, (uint8_t)(reg_read8(addr) | bits)); }
static inline void reg_clear8(uint32_t addr, uint8_t bits) { reg_write8(addr, (uint8_t)(reg_read8(addr) & ~bits)); }
static inline void reg_set16(uint32_t addr, uint16_t bits) { reg_write16(addr, (uint16_t)(reg_read16(addr) | bits)); }
static inline void reg_clear16(uint32_t addr, uint16_t bits) { reg_write16(addr, (uint16_t)(reg_read16(addr) & ~bits)); }
