// Global interrupt masking (PRIMASK) and per-interrupt enables at the interrupt controller.
#pragma once
#include <stdint.h>
#include "reg_access.h"

#define NVIC_ISER_BASE 0xE000E100u  // set-enable, one bit per device interrupt
#define NVIC_ICER_BASE 0xE000E180u  // clear-enable
#define NVIC_IPR_BASE 0xE000E400u   // one priority byte per device interrupt

#if defined(LOCKFIRM_TARGET)
static inline uint32_t cpu_irq_save(void) {
  uint32_t primask;
  __asm volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
  return primask;
}
static inline void cpu_irq_restore(uint32_t primask) { __asm volatile("msr primask, %0" ::"r"(primask) : "memory"); }
static inline void cpu_irq_disable(void) { __asm volatile("cpsid i" ::: "memory"); }
static inline void cpu_irq_enable(void) { __asm volatile("cpsie i" ::: "memory"); }
#else
#ifdef __cplusplus
extern "C" {
#endif
uint32_t sim_cpu_primask(uint32_t set);  // sets PRIMASK, returns the previous value
#ifdef __cplusplus
}
#endif
static inline uint32_t cpu_irq_save(void) { return sim_cpu_primask(1); }
static inline void cpu_irq_restore(uint32_t primask) { (void)sim_cpu_primask(primask); }
static inline void cpu_irq_disable(void) { (void)sim_cpu_primask(1); }
static inline void cpu_irq_enable(void) { (void)sim_cpu_primask(0); }
#endif

static inline void nvic_enable_irq(unsigned irqn) { reg_write32(NVIC_ISER_BASE + 4u * (irqn >> 5), 1u << (irqn & 31u)); }
static inline void nvic_disable_irq(unsigned irqn) { reg_write32(NVIC_ICER_BASE + 4u * (irqn >> 5), 1u << (irqn & 31u)); }
static inline int nvic_irq_enabled(unsigned irqn) { return (reg_read32(NVIC_ISER_BASE + 4u * (irqn >> 5)) >> (irqn & 31u)) & 1u; }
