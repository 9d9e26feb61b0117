/* A small image that exercises the emulated core's exception model and reports what it saw as
   writes to one probe register (the board's register file logs them): interrupts pended while
   masked, two pended at once with different priorities, nesting, and the registers a handler
   clobbers being restored from the stacked frame. */
#include <stdint.h>

#include "probe.h"

#define NVIC_ISPR0 (*(volatile uint32_t*)0xE000E200u)
#define NVIC_ISER0 (*(volatile uint32_t*)0xE000E100u)
#define NVIC_IPR ((volatile uint8_t*)0xE000E400u)
#define IRQ_LOW 10
#define IRQ_HIGH 11

enum {
  MARK_BOOT = 0x100,        /* then the stack pointer's low bits and the RAM word found */
  MARK_MASKED_PENDED = 1,   /* IRQ_LOW pended with PRIMASK set */
  MARK_UNMASKED = 2,        /* after PRIMASK cleared */
  MARK_LOW = 10,
  MARK_LOW_END = 12,
  MARK_HIGH = 11,
  MARK_REGS_OK = 0x600D,
  MARK_REGS_BAD = 0xBAD,
  MARK_DONE = 0xD0E,
};

static volatile uint32_t ram_word;
static volatile int nest;

void irq_low(void) {
  mark(MARK_LOW);
  if (nest) NVIC_ISPR0 = 1u << IRQ_HIGH; /* a higher priority one preempts this handler */
  mark(MARK_LOW_END);
}

void irq_high(void) {
  mark(MARK_HIGH);
  /* Clobber every register a handler may use; the core's unstacking puts them back. */
  __asm volatile(
      "mov r0, #0xA0\n mov r1, #0xA1\n mov r2, #0xA2\n mov r3, #0xA3\n mov r12, #0xAC\n"
      "vmov s0, r0\n vmov s1, r0\n vmov s2, r0\n vmov s15, r0\n" ::: "r0", "r1", "r2", "r3", "r12", "s0", "s1",
      "s2", "s15", "memory");
}

__attribute__((section(".isr_vector"), used)) const void* const vectors[16 + 16] = {
    probe_stack_top, probe_reset, spin, spin, spin, spin, spin, 0, 0, 0, 0, spin, spin, 0, spin, spin,
    spin, spin, spin, spin, spin, spin, spin, spin, spin, spin, irq_low, irq_high, spin, spin, spin, spin};

/* r0-r3, r12 and s0-s2, s15 hold known values while IRQ_HIGH is taken; 1 when all came back. */
static int registers_survive(void) {
  uint32_t ok;
  __asm volatile(
      "mov r0, #0x10\n mov r1, #0x11\n mov r2, #0x12\n mov r3, #0x13\n mov r12, #0x1C\n"
      "vmov s0, r0\n vmov s1, r1\n vmov s2, r2\n vmov s15, r3\n"
      "ldr r4, =0xE000E200\n mov r5, #(1 << 11)\n str r5, [r4]\n" /* pend IRQ_HIGH: taken at once */
      "nop\n nop\n"
      "mov %0, #1\n"
      "cmp r0, #0x10\n it ne\n movne %0, #0\n"
      "cmp r1, #0x11\n it ne\n movne %0, #0\n"
      "cmp r2, #0x12\n it ne\n movne %0, #0\n"
      "cmp r3, #0x13\n it ne\n movne %0, #0\n"
      "cmp r12, #0x1C\n it ne\n movne %0, #0\n"
      "vmov r4, s0\n cmp r4, #0x10\n it ne\n movne %0, #0\n"
      "vmov r4, s15\n cmp r4, #0x13\n it ne\n movne %0, #0\n"
      : "=&r"(ok)
      :
      : "r0", "r1", "r2", "r3", "r4", "r5", "r12", "s0", "s1", "s2", "s15", "cc", "memory");
  return (int)ok;
}

void probe_reset(void) {
  uint32_t sp;
  __asm volatile("mov %0, sp" : "=r"(sp));
  mark(MARK_BOOT);
  mark(sp);
  mark(ram_word); /* what RAM held at this start */
  ram_word = 0x5A5A5A5Au;

  NVIC_IPR[IRQ_LOW] = 0x80;
  NVIC_IPR[IRQ_HIGH] = 0x40;
  NVIC_ISER0 = (1u << IRQ_LOW) | (1u << IRQ_HIGH);

  __asm volatile("cpsid i" ::: "memory");
  NVIC_ISPR0 = 1u << IRQ_LOW;
  mark(MARK_MASKED_PENDED);
  __asm volatile("cpsie i" ::: "memory");
  mark(MARK_UNMASKED);

  /* Both pended while masked: the higher priority runs first. */
  __asm volatile("cpsid i" ::: "memory");
  NVIC_ISPR0 = (1u << IRQ_LOW) | (1u << IRQ_HIGH);
  __asm volatile("cpsie i" ::: "memory");

  nest = 1;
  NVIC_ISPR0 = 1u << IRQ_LOW;
  nest = 0;

  mark(registers_survive() ? MARK_REGS_OK : MARK_REGS_BAD);
  mark(MARK_DONE);
  for (;;) __asm volatile("wfi");
}
