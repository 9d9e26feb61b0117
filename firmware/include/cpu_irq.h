// Global interrupt masking (PRIMASK) and per-interrupt enables at the interrupt controller. The
// linked port provides the masking (port_access_impl.h): cpu_irq_save returns the previous mask
// and masks, cpu_irq_restore puts it back, cpu_irq_disable and cpu_irq_enable set and clear it.
#pragma once
#include <stdint.h>
#include "reg_access.h"

#define NVIC_ISER_BASE 0xE000E100u  // set-enable, one bit per device interrupt
#define NVIC_ICER_BASE 0xE000E180u  // clear-enable
#define NVIC_IPR_BASE 0xE000E400u   // one priority byte per device interrupt

static inline void nvic_enable_irq(unsigned irqn) { reg_write32(NVIC_ISER_BASE + 4u * (irqn >> 5), 1u << (irqn & 31u)); }
static inline void nvic_disable_irq(unsigned irqn) { reg_write32(NVIC_ICER_BASE + 4u * (irqn >> 5), 1u << (irqn & 31u)); }
static inline int nvic_irq_enabled(unsigned irqn) { return (reg_read32(NVIC_ISER_BASE + 4u * (irqn >> 5)) >> (irqn & 31u)) & 1u; }
