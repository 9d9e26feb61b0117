// Vector table: 16 core entries, then 64 device entries. Unbound entries spin; every entry is weak
// so the module that owns an interrupt overrides it by defining the handler.
#include <stdint.h>

#include "chip_irq.h"
#include "startup.h"

extern "C" {

// It never returns, so the interrupted code stays stopped, including the main loop with its
// watchdog feed.
void Default_Handler(void) {
  for (;;) {
  }
}

// An alias needs its target defined in the same translation unit, so Default_Handler has to stay
// in this one. An overriding handler must match the name exactly and have C linkage; a misspelt
// one links without error and the interrupt spins.
#define WEAK_HANDLER(name) void name(void) __attribute__((weak, alias("Default_Handler")))
WEAK_HANDLER(NMI_Handler);
WEAK_HANDLER(HardFault_Handler);
WEAK_HANDLER(MemManage_Handler);
WEAK_HANDLER(BusFault_Handler);
WEAK_HANDLER(UsageFault_Handler);
WEAK_HANDLER(SVC_Handler);
WEAK_HANDLER(DebugMon_Handler);
WEAK_HANDLER(PendSV_Handler);
WEAK_HANDLER(SysTick_Handler);
WEAK_HANDLER(timerISR);
WEAK_HANDLER(uartISR);
WEAK_HANDLER(gpioISR);
WEAK_HANDLER(TSI_IRQHandler);
WEAK_HANDLER(PMU_RTC_IRQHandler);

#if defined(LOCKFIRM_TARGET)
extern uint32_t __initial_sp[];
// The first word of the table is the stack pointer the core loads at reset, not a function; the
// cast only fits it to the array type.
#define INITIAL_SP reinterpret_cast<vector_entry_t>(__initial_sp)
#define VECTOR_SECTION __attribute__((section(".isr_vector"), used))
#else
#define INITIAL_SP nullptr
#define VECTOR_SECTION __attribute__((used))
#endif

// If the count grew without new rows, the added slots would be filled with null pointers.
static_assert(DEVICE_VECTOR_COUNT == 64, "the table lists 64 device entries");

}  // extern "C"

namespace {

// The handler of device interrupt N: each bound interrupt by its number's name.
constexpr vector_entry_t device_handler(unsigned n) {
  // Interrupts that share a handler rely on it to test each source's flag, as timerISR and gpioISR
  // do.
  switch (n) {
    case PIT1_IRQn:
    case PIT2_IRQn:
      return timerISR;
    case PMU_RTC_IRQn:
      return PMU_RTC_IRQHandler;
    case TSI_IRQn:
      return TSI_IRQHandler;
    case SCI2_IRQn:
      return uartISR;
    case EPORT0_4_IRQn:
    case EPORT0_5_IRQn:
      return gpioISR;
    default:
      return Default_Handler;
  }
}

}  // namespace

#define DEVICE_VECTORS_8(n)                                                                          \
  device_handler(n), device_handler(n + 1), device_handler(n + 2), device_handler(n + 3),           \
      device_handler(n + 4), device_handler(n + 5), device_handler(n + 6), device_handler(n + 7)

// The table takes 80 words, 320 bytes, and must start on a 512-byte boundary because SystemInit
// masks off the low nine address bits. Device interrupt N sits at index 16 + N, so the order of
// the rows matters.
const vector_entry_t __Vectors[CORE_VECTOR_COUNT + DEVICE_VECTOR_COUNT] VECTOR_SECTION = {
    INITIAL_SP,
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    Default_Handler,
    Default_Handler,
    Default_Handler,
    Default_Handler,
    SVC_Handler,
    DebugMon_Handler,
    Default_Handler,
    PendSV_Handler,
    SysTick_Handler,
    DEVICE_VECTORS_8(0),
    DEVICE_VECTORS_8(8),
    DEVICE_VECTORS_8(16),
    DEVICE_VECTORS_8(24),
    DEVICE_VECTORS_8(32),
    DEVICE_VECTORS_8(40),
    DEVICE_VECTORS_8(48),
    DEVICE_VECTORS_8(56),
};
