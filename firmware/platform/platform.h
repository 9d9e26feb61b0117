// The platform as the lock logic sees it: the port contract (port.h) and the services the code
// common to every port provides on top of it (platform_common.cpp, periph_config.cpp).
#pragma once
#include "led_effects.h"
#include "lock_types.h"
#include "port.h"

#ifdef __cplusplus
extern "C" {
#endif

struct periphConfig;
extern struct periphConfig g_periph_config;  // the working configuration, owned by the platform
extern bspFuncCallback g_func_callback;      // the platform's copy of the board layer's callbacks

// Board
// The working configuration reaches the peripherals: the LED timings the LED engine, the motor
// timings the unlock cycle, the battery type, reference and warning level the battery check, the
// advertising type, interval and power the radio. 0 when applied; non-zero, and nothing changed,
// when a setting is one the hardware cannot apply: a battery type the board has no discharge range
// for, or whose full cell the ADC cannot read at that reference, an advertising type the radio
// does not send (4 and up), or advertising settings the port's radio refuses.
int platform_apply_board_config(const struct periphConfig* config);
// At start: CONFIG applied, or the build defaults when it cannot be.
void platform_load_board_config(const struct periphConfig* config);
void platform_board_restore(void);
// Sleeps until a wake source fires. Called with interrupts masked, after the caller found nothing
// to do; returns with them still masked, and the caller's unmasking runs what woke the board.
void platform_board_shutdown(void);
void platform_sys_reset(u8 mode);  // 1: into the boot loader, 0: normal restart
void initDeviceInfo(void);
void initDeviceErase(void);  // erases the board record and unlock log: defaults at the next start
u32 platform_power_off_times(void);

// Wake locks have owners: each holder takes and releases its own lock, so one holder's release
// never ends another's hold; a release by an owner that holds none is ignored and logged. The
// short holds (after a serial burst, an upload step, a USB check, a low-battery refusal, a
// search's time limit) are timeouts, which end by themselves. A timeout unit is one second
// (counted on the 1 ms tick).
typedef enum : u8 {
  WAKE_TOUCH = 0,     // a touch being processed
  WAKE_USB,           // USB power present
  WAKE_CONNECTION,    // a phone connected
  WAKE_ENGINE_START,  // the matching library starting up
  WAKE_TEST,          // the factory test running
  WAKE_FINGER_WORK,   // an enrolment or search with a time limit waiting for a finger
  WAKE_OWNERS,
} wakeOwner;
void get_wake_lock(wakeOwner owner);
void release_wake_lock(wakeOwner owner);
u8 wake_lock_held(wakeOwner owner);
void wake_lock_timeout(u32 units);
int wait_wake_lock(void);

// Microseconds since STARTTICK (a platform_timer_us_tick reading), correct across one wrap.
uint32_t calculateTimeElapse(uint32_t startTick);

// Flash at absolute addresses; a write replaces the range, no separate erase.
int platform_filesystem_read(u32 address, void* buffer, u32 length);
int platform_filesystem_write(u32 address, const void* buffer, u32 length);
int platform_fs_erase_page(u32 address, u32 flags);
// Programs one word without erasing: only bits still set can be cleared. 0 when it holds VALUE.
int platform_fs_program_word(u32 address, u32 value);
// Write permission around one program or erase of the caller's own through the ROM routines.
void platform_fs_open(void);
void platform_fs_close(void);

// LEDs through the LED engine (led_effects.h names the LEDs and effects): a timed effect (count
// LED_TIME_ENDLESS: endless), a steady light on or off, all off. platform_led_steady is 1 when the
// LED is lit and no timed effect or glow runs on it; platform_led_tick runs the effects, every
// LED_PERIOD ticks of 1 ms.
void platform_led_start_warn(u8 led, u8 effect, int count);
void platform_led_on(u8 led);
void platform_led_off(u8 led);
u8 platform_led_steady(u8 led);
void platform_led_all_off(void);
void platform_led_tick(void);

// Motor: one unlock cycle with the configured phase times, stepped by Motor_timer_isr.
void platform_motor_unlock(void);
motorRunState platform_motor_state(void);  // the phase running, STA_MOTOR_IDLE between cycles

// Battery: low below the configured warning level (percent between the battery type's empty and
// full readings).
u8 isLowBatWarn(void);
u16 platform_battery_warn_level(void);  // the raw reading below which the battery counts as low

#define BATTERY_MAX_ENERGE 4095
u8 getBatteryPercent(u16 raw);  // charge in percent of a raw reading, linear to full scale

// Radio
int platform_bluetooth_send_notification(const u8* buffer, u16 length);
int platform_bluetooth_set_ble_name(const u8* name, u8 length);  // 0 when the kit took it
// The name last set and taken, LENGTH bytes; null before any. Task or interrupt context.
const u8* platform_bluetooth_get_ble_name(u8* length);
// The connection's token: a fresh random nonzero value for every connection, none without one.
// Returns 4 and fills TOKEN, or 0 when there is no token.
int platform_bluetooth_get_token(u32* token);
void platform_bluetooth_set_context(const u8* addr6);
void platform_bluetooth_set_adv_data(const u8* data, u8 length);
const u8* platform_bluetooth_get_address(void);
void platform_bluetooth_forget_bonds(void);  // phones bonded so far must pair again
void platform_bluetooth_event_notify(bluetoothEvent event, u8* data, u16 length);

// Host UART, the shapes of the host UART driver's operations
void platform_uart_send_buff(const u8* buffer, u32 length);
s32 platform_uart_send_empty(void);
void platform_uart_set_baudrate(u32 baud);
u8 platform_uart_read_byte(s32* ch);
int platform_uart_rx_waiting(void);  // non-zero while received bytes wait for their burst

// The common tick handler, called from the board layer's 1 ms tick functions.
void Motor_timer_isr(void);

// What the ports call: every 1 ms tick (wake-lock timeout and the board layer's tick functions),
// and the host UART window timer (its period for a baud rate, and what each of its ticks runs).
void platform_tick_1ms(void);
void platform_uart_open(u32 baud);  // the host UART at BAUD, its bursts to the board layer's callback
u32 platform_uart_window_period_us(u32 baud);
void platform_uart_window_tick(void);

#ifdef __cplusplus
}
#endif
