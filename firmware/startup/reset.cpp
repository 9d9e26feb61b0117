// Reset path: power and trim fixes first, then FPU access and the vector table, then the C runtime.
#include "chip_regs.h"
#include "reg_access.h"
#include "startup.h"
#include "vendor_support.h"

#define TC_CONTROL_ADDR (TC_BASE_ADDR + 0x00u)

static void LVD_EN(void) { CPM_PWRCR_OptBits(0x0Cu, 1); }

static void IO_Latch_Clr(void) {
  CPM_PWRCR_OptBits(1u << 30, 0);
  CPM_PWRCR_OptBits(1u << 31, 1);
  CPM_PWRCR_OptBits(1u << 31, 0);
}

extern "C" {

void SystemInit(void) {
  reg_write32(SCB_CPACR_ADDR, reg_read32(SCB_CPACR_ADDR) | (0xFu << 20));  // CP10, CP11 full access
  reg_write32(SCB_VTOR_ADDR, (uint32_t)(uintptr_t)__Vectors & ~0x1FFu);
}

void Reset_Handler(void) {
  LVD_EN();
  CPM_LowVoltage_Trim();
  IO_Latch_Clr();
  reg_write16(TC_CONTROL_ADDR, 0);
  SystemInit();
  __main();
}

#if defined(LOCKFIRM_TARGET)
// The C runtime: copy initialised data, clear the rest, run constructors, enter main.
extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[];
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
int main(void);

void __main(void) {
  for (uint32_t *src = _sidata, *dst = _sdata; dst < _edata;) *dst++ = *src++;
  for (uint32_t* dst = _sbss; dst < _ebss;) *dst++ = 0;
  for (void (**ctor)(void) = __init_array_start; ctor < __init_array_end; ++ctor) (*ctor)();
  main();
  for (;;) {
  }
}
#endif

}  // extern "C"
