// The host port's primitive accessors: each reaches the simulated board (register file, flash
// array, interrupt mask, the image's place above the flash base) through its C interface.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
// Width is in bytes (4, 2 or 1), and values of every width travel in a uint32_t.
uint32_t sim_reg_read(uint32_t addr, unsigned width);
void sim_reg_write(uint32_t addr, unsigned width, uint32_t value);
void sim_flash_read(uint32_t addr, void* dst, uint32_t len);
uint32_t sim_cpu_primask(uint32_t set);  // sets PRIMASK, returns the previous value
uint32_t sim_code_address(const void* code);
#ifdef __cplusplus
}
#endif

static inline uint32_t reg_read32(uint32_t addr) { return sim_reg_read(addr, 4); }
// The cast keeps only the low 16 bits of what the board returns.
static inline uint16_t reg_read16(uint32_t addr) { return (uint16_t)sim_reg_read(addr, 2); }
static inline uint8_t reg_read8(uint32_t addr) { return (uint8_t)sim_reg_read(addr, 1); }
static inline void reg_write32(uint32_t addr, uint32_t v) { sim_reg_write(addr, 4, v); }
static inline void reg_write16(uint32_t addr, uint16_t v) { sim_reg_write(addr, 2, v); }
static inline void reg_write8(uint32_t addr, uint8_t v) { sim_reg_write(addr, 1, v); }

static inline void flash_read(uint32_t addr, void* dst, uint32_t len) { sim_flash_read(addr, dst, len); }
// The bytes are copied into v as they lie in flash, so the host's byte order decides the value: 34
// 12 read as 16 bits gives 0x1234 on a little-endian host.
static inline uint32_t flash_read32(uint32_t addr) { uint32_t v; sim_flash_read(addr, &v, 4); return v; }
static inline uint16_t flash_read16(uint32_t addr) { uint16_t v; sim_flash_read(addr, &v, 2); return v; }
static inline uint8_t flash_read8(uint32_t addr) { uint8_t v; sim_flash_read(addr, &v, 1); return v; }

// Pairs nest: an inner save returns 1 and its restore writes 1 back, so interrupts stay masked
// until the outer restore writes the 0 it saved.
static inline uint32_t cpu_irq_save(void) { return sim_cpu_primask(1); }
static inline void cpu_irq_restore(uint32_t primask) { (void)sim_cpu_primask(primask); }
static inline void cpu_irq_disable(void) { (void)sim_cpu_primask(1); }
// Unmasks whatever the earlier state was, so inside a save and restore pair it would end the
// masking early.
static inline void cpu_irq_enable(void) { (void)sim_cpu_primask(0); }

static inline uint32_t code_address(const void* code) { return sim_code_address(code); }
