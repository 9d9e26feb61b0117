// The target board port: the platform contract on the chip drivers. Board wiring: LEDs, motor and
// beeper on edge-port outputs, touch (pin 4) and USB detect (pin 5) on edge port 0, each with its
// interrupt, the battery on the ADC, the 1 ms tick and the host UART window on the two periodic
// timers.
#include "chip_irq.h"
#include "chip_regs.h"
#include "clock_power.h"
#include "cpu_irq.h"
#include "eport.h"
#include "flash_access.h"
#include "flash_map.h"
#include "platform.h"
#include "radio_kit.h"
#include "reg_access.h"
#include "vendor_support.h"

namespace {

// Edge-port pins of the lock board.
constexpr u8 kPinTouch = 4, kPinUsb = 5, kPinChargeFull = 6, kPinLed[3] = {8, 9, 10}, kPinMotorFwd = 11,
             kPinMotorBwd = 12, kPinBeep = 13, kPin16 = 16;

// Periodic timer registers: control/status, modulus, counter.
constexpr u32 PIT_PCSR = 0x00, PIT_PMR = 0x02, PIT_PCNTR = 0x04;
constexpr u16 PCSR_EN = 0x0001, PCSR_RLD = 0x0002, PCSR_PIF = 0x0004, PCSR_PIE = 0x0008, PCSR_OVW = 0x0010;
constexpr u16 PCSR_PRESCALE_64 = 6u << 8;
constexpr u32 kPitBase[2] = {PIT1_BASE_ADDR, PIT2_BASE_ADDR};

// Sleep: the clock module's stop mode (high-speed oscillators off in deep sleep) and the core's
// SLEEPDEEP bit.
constexpr u32 CPM_SLPCFGR_ADDR = CPM_BASE_ADDR + 0x04u, CPM_SLPCFGR_STOP = 0x1u;
constexpr u32 SCB_SCR_ADDR = 0xE000ED10u, SCB_SCR_SLEEPDEEP = 1u << 2;
// ITM stimulus port 1 brackets each send of the platform for a trace probe; the writes are
// ignored while no probe has the port enabled.
constexpr u32 ITM_PORT1_ADDR = 0xE0000004u;

// ADC: one conversion of the battery channel.
constexpr u32 ADC_BASE_ADDR = 0x4001D000u, ADC_CR = 0x00, ADC_SR = 0x04, ADC_DR = 0x08;
constexpr u32 ADC_START_BATTERY = 0x0101u, ADC_DONE = 0x01u;

volatile u32 ms_tick;
u32 watchdog_count;

void pit_start(int timer, u32 period_us) {
  const u32 base = kPitBase[timer];
  const u32 counts = (u32)((uint64_t)g_ips_clk / 64u * period_us / 1000000u);
  reg_write16(base + PIT_PCSR, 0);
  reg_write16(base + PIT_PMR, (u16)(counts ? counts - 1 : 0));
  reg_write16(base + PIT_PCSR, PCSR_PRESCALE_64 | PCSR_OVW | PCSR_PIE | PCSR_RLD | PCSR_EN | PCSR_PIF);
}

EPORT_t* port_of(u8 pin) {
  static constexpr u32 bases[5] = {EPORT_BASE_ADDR, EPORT1_BASE_ADDR, EPORT2_BASE_ADDR, EPORT3_BASE_ADDR,
                                   EPORT4_BASE_ADDR};
  return (EPORT_t*)(uintptr_t)bases[pin / 8];
}
void pin_write(u8 pin, u8 level) { EPORT_WritePin(port_of(pin), pin % 8, level); }
u8 pin_read(u8 pin) { return EPORT_ReadPin(port_of(pin), pin % 8); }

}  // namespace

extern "C" {

void platform_board_create(const bspFuncCallback* callbacks) {
  g_func_callback = *callbacks;
  for (u8 pin : kPinLed) EPORT_ConfigGpio((EPORT_PINx)pin, 1);
  EPORT_ConfigGpio((EPORT_PINx)kPinMotorFwd, 1);
  EPORT_ConfigGpio((EPORT_PINx)kPinMotorBwd, 1);
  EPORT_ConfigGpio((EPORT_PINx)kPinBeep, 1);
  EPORT_ConfigGpio((EPORT_PINx)kPinUsb, 0);
  EPORT_ConfigGpio((EPORT_PINx)kPinChargeFull, 0);
  EPORT_ConfigGpio((EPORT_PINx)kPin16, 0);
  EPORT_Init((EPORT_PINx)kPinTouch, RISING_EDGE_INT);
  EPORT_Init((EPORT_PINx)kPinUsb, RISING_FALLING_EDGE_INT);  // plug and unplug both wake
  platform_uart_open(57600);
  pit_start(0, 1000);
  pit_start(1, platform_uart_window_period_us(57600));
  NVIC_Init(3, 3, PIT1_IRQn, 1);
  NVIC_Init(3, 3, PIT2_IRQn, 1);
  // The kit's link events at the timers' priority: neither preempts the other.
  NVIC_Init(3, 3, RADIO_IRQn, 1);
  radio_kit_start();
}

// Called with interrupts masked, after the caller found nothing to do: an interrupt arriving from
// now on stays pending and ends the WFI at once (WFI wakes on a pending interrupt even while
// masked); it runs when the caller lifts the mask.
void port_board_idle(void) { __asm volatile("dsb\n wfi" ::: "memory"); }

void port_board_sleep(void) {
  // Only the wake sources end this sleep: both timers stop; touch, USB detect, the radio (a
  // central connecting or writing) and the RTC (its alarm, when one is set) are armed.
  u16 pcsr[2];
  for (int t = 0; t < 2; t++) {
    pcsr[t] = reg_read16(kPitBase[t] + PIT_PCSR);
    reg_write16(kPitBase[t] + PIT_PCSR, (u16)(pcsr[t] & ~(PCSR_EN | PCSR_PIF)));
  }
  EPORT_ITConfig((EPORT_PINx)kPinTouch, ENABLE);
  EPORT_ITConfig((EPORT_PINx)kPinUsb, ENABLE);
  nvic_enable_irq(RADIO_IRQn);
  nvic_enable_irq(PMU_RTC_IRQn);
  reg_write32(CPM_SLPCFGR_ADDR, CPM_SLPCFGR_STOP);
  reg_set32(SCB_SCR_ADDR, SCB_SCR_SLEEPDEEP);
  __asm volatile("dsb\n wfi" ::: "memory");
  reg_clear32(SCB_SCR_ADDR, SCB_SCR_SLEEPDEEP);
  reg_write32(CPM_SLPCFGR_ADDR, 0);
  // The timers start a fresh period: the tick counts awake time, as the ms count does.
  for (int t = 0; t < 2; t++) reg_write16(kPitBase[t] + PIT_PCSR, (u16)(pcsr[t] & ~PCSR_PIF));
}

u32 platform_timer_ms_tick(void) { return ms_tick; }

u32 platform_timer_us_tick(void) {
  const u32 m = cpu_irq_save();
  const u32 ms = ms_tick;
  const u32 modulus = reg_read16(PIT1_BASE_ADDR + PIT_PMR) + 1u;
  const u32 left = reg_read16(PIT1_BASE_ADDR + PIT_PCNTR);
  cpu_irq_restore(m);
  return ms * 1000u + (modulus - left) * 1000u / modulus;
}

void platform_usleep(u32 us) {
  const u32 start = platform_timer_us_tick();
  // Whole milliseconds pass in WFI (every 1 ms tick ends one), the rest in a busy wait.
  while (platform_timer_us_tick() - start + 1000u < us) __asm volatile("wfi");
  while (platform_timer_us_tick() - start < us) {
  }
}
void platform_msleep(u32 ms) { platform_usleep(ms * 1000u); }

u32 platform_watchdog_get_count(void) {
  WDT_FeedDog();
  return ++watchdog_count;
}

void platform_led_set_value(u8 led, u8 on) {
  if (led < 3) pin_write(kPinLed[led], on ? 1 : 0);
}
void platform_led_toggle(u8 led) {
  if (led < 3) pin_write(kPinLed[led], (u8)!platform_led_get_state(led));
}
u8 platform_led_get_state(u8 led) {
  return led < 3 ? (u8)((EPORT_ReadPort(port_of(kPinLed[led])) >> (kPinLed[led] % 8)) & 1u) : 0;
}

void port_motor_drive(motorRunState state) {
  pin_write(kPinMotorFwd, state == STA_MOTOR_UNLOCK);
  pin_write(kPinMotorBwd, state == STA_MOTOR_LOCK);
}

static volatile u8 beeps_left;
static volatile u16 beep_ms;
void SetBeep_Alarm(u8 times) {
  beeps_left = times;
  beep_ms = 0;
}
void Beep_timer_isr(void) {
  if (!beeps_left) return;
  // 100 ms on, 100 ms off per beep.
  pin_write(kPinBeep, beep_ms < 100);
  beep_ms = static_cast<u16>(beep_ms + 1);
  if (beep_ms == 200) {
    beep_ms = 0;
    beeps_left = static_cast<u8>(beeps_left - 1);
  }
}
void PMU_timer_isr(void) {}

u8 platform_touch_get_status(void) { return pin_read(kPinTouch); }
u8 detectUsbPlug_robust(void) {
  // Three agreeing reads 1 ms apart, so contact bounce does not count as a plug.
  const u8 first = pin_read(kPinUsb);
  for (int i = 0; i < 2; i++) {
    platform_msleep(1);
    if (pin_read(kPinUsb) != first) return 0;
  }
  return first;
}
u8 isUsbPlugin(void) { return pin_read(kPinUsb); }
u8 platform_usb_get_detectPin(void) { return pin_read(kPinUsb); }
u8 isChargefull(void) { return pin_read(kPinChargeFull); }
u8 isPin16High(void) { return pin_read(kPin16); }

u16 platform_battery_get_value(void) {
  reg_write32(ADC_BASE_ADDR + ADC_CR, ADC_START_BATTERY);
  while (!(reg_read32(ADC_BASE_ADDR + ADC_SR) & ADC_DONE)) {
  }
  return (u16)(reg_read32(ADC_BASE_ADDR + ADC_DR) & 0x0FFFu);
}
int port_radio_advertising(u8 type, u16 interval, s8 power) { return radio_set_advertising(type, interval, power); }

void platform_touch_enable_interrupt(u8 on) { EPORT_ITConfig((EPORT_PINx)kPinTouch, on ? ENABLE : DISABLE); }
void platform_usb_set_interrupt(u8 on) { EPORT_ITConfig((EPORT_PINx)kPinUsb, on ? ENABLE : DISABLE); }

u32 port_random32(void) { return radio_get_random32(); }

// The matching library's table lies in flash, one 32-bit word per entry.
uintptr_t port_engine_entry(u32 index) { return flash_read32(ENGINE_TABLE_ADDR + 4u * index); }

void port_uart_send_mark(u8 begin) { reg_write32(ITM_PORT1_ADDR, begin); }
void port_uart_window_period(u32 period_us) { pit_start(1, period_us); }

void timerISR(void) {
  for (int t = 0; t < 2; t++) {
    const u32 pcsr = kPitBase[t] + PIT_PCSR;
    if (!(reg_read16(pcsr) & PCSR_PIF)) continue;
    reg_write16(pcsr, reg_read16(pcsr) | PCSR_PIF);  // write one to clear
    if (t == 0) {
      ms_tick = ms_tick + 1;
      platform_tick_1ms();
    } else {
      platform_uart_window_tick();
    }
  }
}

// Touch (device interrupt 45) and USB detect (46) share this handler.
void gpioISR(void) {
  EPORT_t* p0 = port_of(kPinTouch);
  if (EPORT_IsInterrupt(p0, kPinTouch % 8)) {
    EPORT_ClearInterrupt(p0, kPinTouch % 8);
    if (g_func_callback.app_touch_callback) g_func_callback.app_touch_callback();
  }
  if (EPORT_IsInterrupt(p0, kPinUsb % 8)) {
    EPORT_ClearInterrupt(p0, kPinUsb % 8);
    if (g_func_callback.app_usb_detect_callback) g_func_callback.app_usb_detect_callback();
  }
}

}  // extern "C"
