/* What the probe images share: the probe register their marks go to (the board's register file
   logs every write), the stack their linker script places, and a stop. */
#pragma once
#include <stdint.h>

#define PROBE_REG (*(volatile uint32_t*)0x400F0000u)

extern uint32_t probe_stack_top[];
void probe_reset(void);

static inline void mark(uint32_t v) { PROBE_REG = v; }

static inline void spin(void) {
  for (;;) {
  }
}
