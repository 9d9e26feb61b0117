/* A small image that makes the emulated core fault, one way per boot, and reports what its own
   fault handler found as writes to the probe register (the board's register file logs them).
   The case is the word at PROBE_CASE_ADDR, which a test writes into the flash before the boot:

     MARK_BOOT, case, the faulting instruction's address, [one or more IT-loop results], then
     from the handler: MARK_FAULT, IPSR, CFSR, HFSR, MMFAR, BFAR, stacked PC, stacked xPSR,
     stacked r0 and r1, and MARK_DONE (the lockup case faults in HardFault instead). */
#include <stdint.h>

#include "probe.h"

#define PROBE_CASE_ADDR 0x08003FFCu /* the last word of the probe's flash */
#define NVIC_ISER0 (*(volatile uint32_t*)0xE000E100u)
#define NVIC_ISPR0 (*(volatile uint32_t*)0xE000E200u)
#define SCB_ACTLR (*(volatile uint32_t*)0xE000E008u)
#define SCB_CCR (*(volatile uint32_t*)0xE000ED14u)
#define SCB_SHCSR (*(volatile uint32_t*)0xE000ED24u)
#define SCB_CFSR (*(volatile uint32_t*)0xE000ED28u)
#define SCB_HFSR (*(volatile uint32_t*)0xE000ED2Cu)
#define SCB_MMFAR (*(volatile uint32_t*)0xE000ED34u)
#define SCB_BFAR (*(volatile uint32_t*)0xE000ED38u)
/* The first periodic timer: control/status and modulus, 16 bits each. */
#define PIT1_PCSR (*(volatile uint16_t*)0x40007000u)
#define PIT1_PMR (*(volatile uint16_t*)0x40007002u)
#define PIT_EN 0x0001u
#define PIT_PIF 0x0004u
#define PIT_PIE 0x0008u
#define PIT1_IRQ 3
#define IRQ_BAD_RETURN 10

enum {
  CASE_STORE = 1,         /* imprecise BusFault, escalated */
  CASE_STORE_PRECISE,     /* the same with the write buffer off: precise, BFAR valid */
  CASE_STORE_IT,          /* the conditional store of an IT block */
  CASE_LOAD_IT,           /* a load inside an ITTTE block */
  CASE_LOAD_IT_BUSFAULT,  /* the same with BusFault enabled: its own handler */
  CASE_UNDEF,             /* UsageFault, escalated */
  CASE_UNDEF_USAGEFAULT,  /* the same with UsageFault enabled */
  CASE_LDRD_UNALIGNED,
  CASE_LDR_UNALIGN_TRP,
  CASE_DIV0,
  CASE_BAD_RETURN,
  CASE_LOCKUP,    /* undefined instruction, then another in the HardFault handler */
  CASE_IT_TIMER,  /* timer interrupts at every instruction of an IT block: no fault */
  CASE_SVC,       /* SVCall, which reports like a fault handler */
  CASE_SVC_MASKED,
};

enum {
  MARK_BOOT = 0x100,
  MARK_FAULT = 0xFA17,
  MARK_DONE = 0xD0E,
  IT_PASSES = 3000,
};

void fault_entry(void), timer_entry(void);
void fault_report(const uint32_t* frame);
void timer_irq(const uint32_t* frame);
void site_store(void), site_store_it(void), site_load_it(void), site_undef(void), site_ldrd(void),
    site_ldr_unaligned(void), site_div0(void), site_bad_return(void), site_lockup(void), site_svc(void);
void it_loop(uint32_t passes, uint32_t* out, const volatile uint8_t* table);
extern const char site_store_at[], site_store_it_at[], site_load_it_at[], site_undef_at[], site_ldrd_at[],
    site_ldr_unaligned_at[], site_div0_at[], site_bad_return_at[], site_lockup_at[], site_svc_at[], it_block[];

static uint32_t probe_case;
static volatile uint8_t table[8]; /* the byte the IT loop loads, at [4] */
static volatile uint32_t block_hits[6]; /* timer interrupts that came at it_block + 2 * i */

void timer_irq(const uint32_t* frame) {
  PIT1_PCSR = PIT_EN | PIT_PIE | PIT_PIF;
  const uint32_t at = frame[6] - (uint32_t)it_block;
  if (at < 2 * 6) block_hits[at / 2]++;
}

/* The handlers' entries: the frame is on the main stack, where the handler starts. */
__attribute__((naked)) void timer_entry(void) { __asm volatile("mov r0, sp\n b timer_irq\n"); }
__attribute__((naked)) void fault_entry(void) { __asm volatile("mov r0, sp\n b fault_report\n"); }

void fault_report(const uint32_t* frame) {
  uint32_t ipsr;
  __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
  mark(MARK_FAULT);
  mark(ipsr);
  mark(SCB_CFSR);
  mark(SCB_HFSR);
  mark(SCB_MMFAR);
  mark(SCB_BFAR);
  mark(frame[6]);
  mark(frame[7]);
  mark(frame[0]);
  mark(frame[1]);
  if (probe_case == CASE_LOCKUP && ipsr == 3) {
    mark((uint32_t)site_lockup_at);
    site_lockup();
  }
  mark(MARK_DONE);
  spin();
}

__attribute__((section(".isr_vector"), used)) const void* const vectors[16 + 16] = {
    probe_stack_top, probe_reset, spin, fault_entry, fault_entry, fault_entry, fault_entry, 0, 0, 0, 0, fault_entry,
    spin, 0, spin, spin,
    /* device interrupts */
    spin, spin, spin, timer_entry, spin, spin, spin, spin, spin, spin, site_bad_return, spin, spin, spin, spin, spin};

static void run_it_timer(void) {
  uint32_t out[3];
  table[4] = 3;
  PIT1_PMR = 449; /* 450 counts of the 75 MHz bus clock: 6 us, 48 core cycles at 8 MHz */
  NVIC_ISER0 = 1u << PIT1_IRQ;
  PIT1_PCSR = PIT_EN | PIT_PIE;
  it_loop(IT_PASSES, out, table);
  PIT1_PCSR = 0;
  mark(out[0]);
  mark(out[1]);
  mark(out[2]);
  for (unsigned i = 0; i < 6; i++) mark(block_hits[i]);
}

void probe_reset(void) {
  probe_case = *(const volatile uint32_t*)PROBE_CASE_ADDR;
  mark(MARK_BOOT);
  mark(probe_case);
  switch (probe_case) {
    case CASE_STORE:
      mark((uint32_t)site_store_at);
      site_store();
      break;
    case CASE_STORE_PRECISE:
      SCB_ACTLR = 1u << 1; /* DISDEFWBUF */
      mark((uint32_t)site_store_at);
      site_store();
      break;
    case CASE_STORE_IT:
      mark((uint32_t)site_store_it_at);
      site_store_it();
      break;
    case CASE_LOAD_IT_BUSFAULT:
      SCB_SHCSR = 1u << 17; /* BUSFAULTENA */
      /* fall through */
    case CASE_LOAD_IT:
      mark((uint32_t)site_load_it_at);
      site_load_it();
      break;
    case CASE_UNDEF_USAGEFAULT:
      SCB_SHCSR = 1u << 18; /* USGFAULTENA */
      /* fall through */
    case CASE_UNDEF:
    case CASE_LOCKUP:
      mark((uint32_t)site_undef_at);
      site_undef();
      break;
    case CASE_LDRD_UNALIGNED:
      mark((uint32_t)site_ldrd_at);
      site_ldrd();
      break;
    case CASE_LDR_UNALIGN_TRP:
      SCB_CCR |= 1u << 3; /* UNALIGN_TRP */
      mark((uint32_t)site_ldr_unaligned_at);
      site_ldr_unaligned();
      break;
    case CASE_DIV0:
      SCB_CCR |= 1u << 4; /* DIV_0_TRP */
      mark((uint32_t)site_div0_at);
      site_div0();
      break;
    case CASE_BAD_RETURN:
      mark((uint32_t)site_bad_return_at);
      NVIC_ISER0 = 1u << IRQ_BAD_RETURN;
      NVIC_ISPR0 = 1u << IRQ_BAD_RETURN;
      break;
    case CASE_IT_TIMER:
      run_it_timer();
      break;
    case CASE_SVC_MASKED:
      __asm volatile("cpsid i" ::: "memory");
      /* fall through */
    case CASE_SVC:
      mark((uint32_t)site_svc_at);
      site_svc();
      break;
    default:
      break;
  }
  mark(MARK_DONE);
  spin();
}
