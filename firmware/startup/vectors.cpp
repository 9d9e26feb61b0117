// Vector table: 16 core entries, then 64 device entries. Unbound entries spin; every entry is weak
// so the module that owns an interrupt overrides it by defining the handler.
#include <stdint.h>

#include "chip_irq.h"
#include "startup.h"

extern "C" {

void Default_Handler(void) {
  for (;;) {
  }
}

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
#define INITIAL_SP reinterpret_cast<vector_entry_t>(__initial_sp)
#define VECTOR_SECTION __attribute__((section(".isr_vector"), used))
#else
#define INITIAL_SP nullptr
#define VECTOR_SECTION __attribute__((used))
#endif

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
    Default_Handler,     // device 0
    Default_Handler,     // device 1
    Default_Handler,     // device 2
    timerISR,            // device 3
    timerISR,            // device 4
    Default_Handler,     // device 5
    Default_Handler,     // device 6
    Default_Handler,     // device 7
    Default_Handler,     // device 8
    Default_Handler,     // device 9
    Default_Handler,     // device 10
    Default_Handler,     // device 11
    Default_Handler,     // device 12
    Default_Handler,     // device 13
    Default_Handler,     // device 14
    PMU_RTC_IRQHandler,  // device 15
    Default_Handler,     // device 16
    Default_Handler,     // device 17
    Default_Handler,     // device 18
    Default_Handler,     // device 19
    Default_Handler,     // device 20
    Default_Handler,     // device 21
    Default_Handler,     // device 22
    TSI_IRQHandler,      // device 23
    Default_Handler,     // device 24
    Default_Handler,     // device 25
    Default_Handler,     // device 26
    Default_Handler,     // device 27
    Default_Handler,     // device 28
    Default_Handler,     // device 29
    Default_Handler,     // device 30
    Default_Handler,     // device 31
    Default_Handler,     // device 32
    uartISR,             // device 33
    Default_Handler,     // device 34
    Default_Handler,     // device 35
    Default_Handler,     // device 36
    Default_Handler,     // device 37
    Default_Handler,     // device 38
    Default_Handler,     // device 39
    Default_Handler,     // device 40
    Default_Handler,     // device 41
    Default_Handler,     // device 42
    Default_Handler,     // device 43
    Default_Handler,     // device 44
    gpioISR,             // device 45
    gpioISR,             // device 46
    Default_Handler,     // device 47
    Default_Handler,     // device 48
    Default_Handler,     // device 49
    Default_Handler,     // device 50
    Default_Handler,     // device 51
    Default_Handler,     // device 52
    Default_Handler,     // device 53
    Default_Handler,     // device 54
    Default_Handler,     // device 55
    Default_Handler,     // device 56
    Default_Handler,     // device 57
    Default_Handler,     // device 58
    Default_Handler,     // device 59
    Default_Handler,     // device 60
    Default_Handler,     // device 61
    Default_Handler,     // device 62
    Default_Handler,     // device 63
};

}  // extern "C"
