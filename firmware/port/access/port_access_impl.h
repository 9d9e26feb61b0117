// The target port's primitive accessors: each is one instruction or one volatile access, inline,
// so that the drivers compile to what they would with the accesses written out.
#pragma once
#include <stdint.h>
#include <string.h>

static inline uint32_t reg_read32(uint32_t addr) { return *(volatile uint32_t*)(uintptr_t)addr; }
static inline uint16_t reg_read16(uint32_t addr) { return *(volatile uint16_t*)(uintptr_t)addr; }
static inline uint8_t reg_read8(uint32_t addr) { return *(volatile uint8_t*)(uintptr_t)addr; }
static inline void reg_write32(uint32_t addr, uint32_t v) { *(volatile uint32_t*)(uintptr_t)addr = v; }
static inline void reg_write16(uint32_t addr, uint16_t v) { *(volatile uint16_t*)(uintptr_t)addr = v; }
static inline void reg_write8(uint32_t addr, uint8_t v) { *(volatile uint8_t*)(uintptr_t)addr = v; }

// The flash is mapped at its address.
static inline void flash_read(uint32_t addr, void* dst, uint32_t len) { memcpy(dst, (const void*)(uintptr_t)addr, len); }
static inline uint32_t flash_read32(uint32_t addr) { return *(const volatile uint32_t*)(uintptr_t)addr; }
static inline uint16_t flash_read16(uint32_t addr) { return *(const volatile uint16_t*)(uintptr_t)addr; }
static inline uint8_t flash_read8(uint32_t addr) { return *(const volatile uint8_t*)(uintptr_t)addr; }

static inline uint32_t cpu_irq_save(void) {
  uint32_t primask;
  __asm volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
  return primask;
}
static inline void cpu_irq_restore(uint32_t primask) { __asm volatile("msr primask, %0" ::"r"(primask) : "memory"); }
static inline void cpu_irq_disable(void) { __asm volatile("cpsid i" ::: "memory"); }
static inline void cpu_irq_enable(void) { __asm volatile("cpsie i" ::: "memory"); }

static inline uint32_t code_address(const void* code) { return (uint32_t)(uintptr_t)code; }
