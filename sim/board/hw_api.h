// The simulated board's hardware, as the board port and the chip stand-ins inside the firmware
// image see it. Everything here is C so the per-boot firmware image binds to it by name.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CPU: time passes only through these calls; due interrupts are delivered inside them.
uint64_t sim_hw_now_ns(void);
void sim_hw_cpu_step(void);          // one poll or tick read: a small fixed quantum
void sim_hw_delay_us(uint64_t us);   // busy delay; interrupts keep arriving
void sim_hw_idle(void);              // nothing queued: run to the next event
void sim_hw_deep_sleep(void);        // until a wake source fires; the periodic timers stop
void sim_hw_restart(int into_bootloader);  // does not return

// Periodic timers 0 and 1 raise device interrupts 3 and 4.
void sim_hw_timer_start(int timer, uint32_t period_us);
void sim_hw_timer_stop(int timer);
uint32_t sim_hw_timer_take_flags(void);  // bit n: timer n expired since the last call

// Board inputs
int sim_hw_finger_present(void);
int sim_hw_finger_id(void);
int sim_hw_usb_present(void);
int sim_hw_charge_full(void);
uint16_t sim_hw_battery(void);
int sim_hw_pin16(void);
uint32_t sim_hw_touch_usb_events(void);  // bit 0 touch went down, bit 1 USB changed; clears them
void sim_hw_wake_sources(int touch, int usb);  // which edges raise the GPIO interrupt
uint32_t sim_hw_clock_unix(void);
void sim_hw_set_clock_unix(uint32_t t);

// Board outputs, each becomes a trace line
void sim_hw_led(int led, int on);
int sim_hw_led_lit(int led);
void sim_hw_beep(int times);
void sim_hw_motor_unlock(void);
void sim_hw_motor_pins(int forward, int backward);  // the motor driver's two inputs
void sim_hw_watchdog_feed(void);
uint32_t sim_hw_watchdog_count(void);
void sim_hw_note(const char* event);  // any other board event for the trace

// Host UART line: the serial controller itself is a register model; this only brackets the
// bytes of one send operation of the platform so the trace can tell them from log text.
void sim_hw_uart_send_mark(int begin);

// The BLE radio kit has its entry points of its own (sim/radio/kit_bus.h, radio_kit.h).
uint32_t sim_hw_random32(void);
void sim_hw_radio_advertising(uint32_t interval_ms, int power);  // the advertising the radio was given  // the radio's random source, seeded by the board's options

// The matching library's entry table: entry i, as the word at 0x08014000 + 4 i reads.
uintptr_t sim_hw_engine_entry(uint32_t index);

#ifdef __cplusplus
}
#endif
