// The hardware interface of the simulated board as plain C, bound by name from the firmware image.
#include "hw_api.h"

#include <dlfcn.h>

#include "board.h"
#include "chip_memmap.h"

using sim::Board;

// Looks the board up on every call and dereferences it unchecked, so a current board must exist
// before the firmware calls in.
static Board& B() { return *Board::current(); }

extern "C" {

uint32_t sim_reg_read(uint32_t addr, unsigned width) { return B().reg_read(addr, width); }
void sim_reg_write(uint32_t addr, unsigned width, uint32_t value) { B().reg_write(addr, width, value); }
void sim_flash_read(uint32_t addr, void* dst, uint32_t len) { B().flash().read(addr, dst, len); }
uint32_t sim_cpu_primask(uint32_t set) { return B().primask(set); }

uint64_t sim_hw_now_ns(void) { return B().now_ns(); }
void sim_hw_cpu_step(void) { B().cpu_step(); }
// The target port's delays wait in WFI; so does the board's core meanwhile.
void sim_hw_delay_us(uint64_t us) {
  // The core state has to be set before time advances, so that the whole wait is accounted as WFI,
  // and put back to Run before the firmware continues. Without a power model only the delay
  // remains.
  if (auto* p = B().power()) p->core(sim::CoreState::Wfi);
  B().delay_ns(us * 1000u);
  if (auto* p = B().power()) p->core(sim::CoreState::Run);
}
void sim_hw_idle(void) { B().idle(); }
void sim_hw_deep_sleep(void) { B().deep_sleep(); }
void sim_hw_restart(int) { B().restart(); }

void sim_hw_timer_start(int timer, uint32_t period_us) { B().timers().start(timer, period_us, B().now_ns()); }
void sim_hw_timer_stop(int timer) { B().timers().stop(timer); }
uint32_t sim_hw_timer_take_flags(void) { return B().timers().take_flags(); }

int sim_hw_finger_present(void) { return B().gpio().finger_present(); }
int sim_hw_finger_id(void) { return B().gpio().finger_id(); }
int sim_hw_usb_present(void) { return B().gpio().usb_present(); }
int sim_hw_charge_full(void) { return B().gpio().charge_full(); }
uint16_t sim_hw_battery(void) {
  // Each read books one conversion with the power model, so frequent polling of the battery shows
  // up there.
  if (auto* p = B().power()) p->sample(sim::Consumer::Adc);  // one conversion, as the target port's
  return B().gpio().battery();
}
int sim_hw_pin16(void) { return B().gpio().pin16(); }
// Reading is destructive: a second call returns 0 until another edge arrives, so one caller should
// take the value and act on both bits.
uint32_t sim_hw_touch_usb_events(void) { return B().gpio().take_touch_usb_events(); }
void sim_hw_wake_sources(int touch, int usb) { B().gpio().set_wake_sources(touch != 0, usb != 0); }
uint32_t sim_hw_clock_unix(void) { return B().clock_unix(); }
void sim_hw_set_clock_unix(uint32_t t) { B().set_clock_unix(t); }

void sim_hw_led(int led, int on) { B().gpio().led(led, on); }
int sim_hw_led_lit(int led) { return B().gpio().led_lit(led); }
// Goes through beeper_run, not beep, so the burst gets its power intervals besides the trace line;
// the call returns without waiting for the sound to end.
void sim_hw_beep(int times) { B().gpio().beeper_run(times); }
void sim_hw_motor_unlock(void) { B().gpio().motor_unlock(); }
// The pin levels go to the power model alone; the trace line for an unlock comes from
// sim_hw_motor_unlock.
void sim_hw_motor_pins(int forward, int backward) { B().gpio().motor_pins(forward != 0, backward != 0); }
void sim_hw_watchdog_feed(void) { B().gpio().watchdog_feed(); }
uint32_t sim_hw_watchdog_count(void) { return B().gpio().watchdog_count(); }
void sim_hw_note(const char* event) { B().note(event); }

void sim_hw_uart_send_mark(int begin) { B().uart().send_mark(begin != 0); }

uint32_t sim_hw_random32(void) { return B().radio_hookup().random32(); }
void sim_hw_radio_advertising(uint32_t interval_ms, int power) {
  if (auto* p = B().power()) p->advertising(interval_ms, power);
}

// Code addresses as offsets in the loaded image above the flash base: the same in every run.
uint32_t sim_code_address(const void* code) {
  // dladdr finds the loaded object that holds the address, and subtracting its base removes the
  // load position, which can differ between runs. Code 0x1234 bytes into the image gives
  // CHIP_FLASH_BASE + 0x1234. A null pointer, or an address in no loaded object, gives 0.
  Dl_info info{};
  if (code == nullptr || dladdr(code, &info) == 0 || info.dli_fbase == nullptr) return 0;
  const auto offset = reinterpret_cast<uintptr_t>(code) - reinterpret_cast<uintptr_t>(info.dli_fbase);
  return CHIP_FLASH_BASE + static_cast<uint32_t>(offset);
}

uintptr_t sim_hw_engine_entry(uint32_t index) { return B().engine_entry(index); }

}  // extern "C"
