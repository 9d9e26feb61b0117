// The platform layer of the simulated board: the contract on the board's hardware interface.
// It is part of every firmware image, so its state starts afresh at each boot like the chip's RAM.
#include <stdio.h>
#include <string.h>

#include "chip_irq.h"
#include "cpu_irq.h"
#include "hw_api.h"
#include "kit_bus.h"
#include "platform.h"
#include "rtc.h"

namespace {

constexpr unsigned kTickTimer = 0, kUartTimer = 1;
constexpr u32 kTickPeriodUs = 1000;

u8 touch_irq_on = 1;
u8 usb_irq_on = 1;
// A touch edge while its interrupt is masked stays flagged, as on the edge port, and is taken
// when the interrupt is unmasked.
u8 touch_edge_flagged = 0;

// The kit's received bytes reach the board layer through a buffer of the platform's own; an
// over-long write keeps its true length so the board layer can refuse it.
void radio_event(int event, const uint8_t* data, uint16_t length) {
  u8 copy[256] = {};
  const u16 n = length < sizeof copy ? length : sizeof copy;
  if (n) memcpy(copy, data, n);
  platform_bluetooth_event_notify(static_cast<bluetoothEvent>(event), copy, length);
}

void update_wake_sources() { sim_hw_wake_sources(touch_irq_on, usb_irq_on); }

}  // namespace

extern "C" {

void platform_board_create(const bspFuncCallback* callbacks) {
  g_func_callback = *callbacks;
  sim_radio_kit_start(radio_event);
  update_wake_sources();
  platform_uart_open(57600);
  sim_hw_timer_start(kTickTimer, kTickPeriodUs);
  port_uart_window_period(platform_uart_window_period_us(57600));
  nvic_enable_irq(PIT1_IRQn);
  nvic_enable_irq(PIT2_IRQn);
  nvic_enable_irq(EPORT0_4_IRQn);
}

void port_board_sleep(void) { sim_hw_deep_sleep(); }
// The simulated board already idles to its next event where the loop feeds the watchdog.
void port_board_idle(void) {}

u32 platform_timer_ms_tick(void) {
  sim_hw_cpu_step();
  return static_cast<u32>(sim_hw_now_ns() / 1000000u);
}

u32 platform_timer_us_tick(void) {
  sim_hw_cpu_step();
  return static_cast<u32>(sim_hw_now_ns() / 1000u);
}

void platform_msleep(u32 ms) { sim_hw_delay_us(1000ull * ms); }
void platform_usleep(u32 us) { sim_hw_delay_us(us); }
u32 platform_rtc_get_sys_time(void) { return sim_hw_clock_unix(); }
// The simulated board's clock stands for the chip's RTC, whose calendar ends with its day counter.
int platform_rtc_set_sys_time(u32 t, u8) {
  if (t > RTC_UNIX_TIME_MAX) return 1;
  sim_hw_set_clock_unix(t);
  return 0;
}

u32 platform_watchdog_get_count(void) {
  sim_hw_watchdog_feed();
  sim_hw_cpu_step();
  return sim_hw_watchdog_count();
}

void platform_led_set_value(u8 led, u8 on) { sim_hw_led(led, on); }
void platform_led_toggle(u8 led) { sim_hw_led(led, !platform_led_get_state(led)); }
u8 platform_led_get_state(u8 led) { return static_cast<u8>(sim_hw_led_lit(led)); }

void SetBeep_Alarm(u8 times) { sim_hw_beep(times); }
void Beep_timer_isr(void) {}
void PMU_timer_isr(void) {}

u8 platform_touch_get_status(void) { return static_cast<u8>(sim_hw_finger_present()); }
u8 detectUsbPlug_robust(void) { return static_cast<u8>(sim_hw_usb_present()); }
u8 isUsbPlugin(void) { return static_cast<u8>(sim_hw_usb_present()); }
u8 platform_usb_get_detectPin(void) { return static_cast<u8>(sim_hw_usb_present()); }
u8 isChargefull(void) { return static_cast<u8>(sim_hw_charge_full()); }
// The simulated radio takes every legacy advertising setting; a change after the first is a trace
// line, so scripts and tests see what the radio was given.
int port_radio_advertising(u8 type, u16 interval, s8 power) {
  static bool applied;
  static u8 last_type;
  static u16 last_interval;
  static s8 last_power;
  if (applied && type == last_type && interval == last_interval && power == last_power) return 0;
  if (applied) {
    char note[64];
    snprintf(note, sizeof note, "ble-adv-params type %u interval %u power %d", type, interval, power);
    sim_hw_note(note);
  }
  applied = true;
  sim_hw_radio_advertising(interval, power);
  last_type = type;
  last_interval = interval;
  last_power = power;
  return 0;
}
u8 isPin16High(void) { return static_cast<u8>(sim_hw_pin16()); }
u16 platform_battery_get_value(void) { return sim_hw_battery(); }

void platform_touch_enable_interrupt(u8 on) {
  const u32 m = cpu_irq_save();
  touch_irq_on = on != 0;
  update_wake_sources();
  const bool take = touch_irq_on && touch_edge_flagged;
  if (take) touch_edge_flagged = 0;
  cpu_irq_restore(m);
  if (take && g_func_callback.app_touch_callback) g_func_callback.app_touch_callback();
}

void platform_usb_set_interrupt(u8 on) {
  usb_irq_on = on != 0;
  update_wake_sources();
}

u32 port_random32(void) { return sim_hw_random32(); }

// The board answers from the table the stand-in library registered when it was flashed; beyond
// it, or with the area erased, the word reads as erased flash.
uintptr_t port_engine_entry(u32 index) { return sim_hw_engine_entry(index); }

void port_motor_drive(motorRunState state) {
  if (state == STA_MOTOR_START) sim_hw_motor_unlock();
  sim_hw_motor_pins(state == STA_MOTOR_UNLOCK, state == STA_MOTOR_LOCK);  // as the target port drives them
}
void port_uart_send_mark(u8 begin) { sim_hw_uart_send_mark(begin); }
void port_uart_window_period(u32 period_us) { sim_hw_timer_start(kUartTimer, period_us); }

// Both periodic timers share this handler: the 1 ms tick and the host UART window tick.
void timerISR(void) {
  const u32 flags = sim_hw_timer_take_flags();
  if (flags & (1u << kUartTimer)) platform_uart_window_tick();
  if (!(flags & (1u << kTickTimer))) return;
  platform_tick_1ms();
}

// Touch key and USB detect share edge port 0 pin 4.
void gpioISR(void) {
  const u32 events = sim_hw_touch_usb_events();
  if ((events & 1u) && !touch_irq_on) touch_edge_flagged = 1;
  if ((events & 1u) && touch_irq_on && g_func_callback.app_touch_callback) g_func_callback.app_touch_callback();
  if ((events & 2u) && usb_irq_on && g_func_callback.app_usb_detect_callback) {
    g_func_callback.app_usb_detect_callback();
  }
}

}  // extern "C"
