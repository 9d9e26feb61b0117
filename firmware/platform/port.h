// The port contract: everything a port implements, and nothing else. Two ports implement it, the
// target port on the chip drivers (firmware/port) and the host port on the simulated board
// (sim/port). A port also provides the primitive accessors declared in include/reg_access.h,
// flash_access.h, cpu_irq.h and code_address.h, through its own port_access_impl.h.
// What the code common to both ports offers on top is platform.h.
#pragma once
#include "lock_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { EVT_BT_CNNT_STATE_CHG = 0, EVT_BT_REV_BUF = 1 } bluetoothEvent;

typedef enum {
  STA_MOTOR_IDLE = 0,
  STA_MOTOR_START,
  STA_MOTOR_FWD_DLY,
  STA_MOTOR_UNLOCK,
  STA_MOTOR_SHAFT,
  STA_MOTOR_INTERVAL,
  STA_MOTOR_BWD_DLY,
  STA_MOTOR_LOCK,
  STA_MOTOR_ROLLBACK,
  STA_MOTOR_STOP,
} motorRunState;

// Callbacks the board layer hands the platform; they run in interrupt context.
typedef struct {
  void (*app_timer_1ms_tick_func0)(void);
  void (*app_timer_1ms_tick_func1)(void);
  u8 (*app_touch_callback)(void);
  u8 (*app_uart_receive_callback)(u8* buf, u16 size);
  u8 (*app_bluetooth_receive_callback)(bluetoothEvent event, u8* buf, u16 size);
  u8 (*app_usb_detect_callback)(void);
  u8 (*bsp_motor_notify_callback)(motorRunState state);
} bspFuncCallback;

// Board: keeps CALLBACKS in g_func_callback, sets up the pins, the host UART and both timers.
void platform_board_create(const bspFuncCallback* callbacks);

// Time
u32 platform_timer_ms_tick(void);
u32 platform_timer_us_tick(void);
void platform_msleep(u32 ms);
void platform_usleep(u32 us);
u32 platform_rtc_get_sys_time(void);
// 0 when the clock was set; non-zero, the clock unchanged, for a time past what the chip's
// calendar holds (RTC_UNIX_TIME_MAX: its day counter has 15 bits).
int platform_rtc_set_sys_time(u32 unix_seconds, u8 flags);
u32 platform_watchdog_get_count(void);

// LEDs: 0 red, 1 blue, 2 green
void platform_led_set_value(u8 led, u8 on);
void platform_led_toggle(u8 led);
u8 platform_led_get_state(u8 led);

// Beeper
void SetBeep_Alarm(u8 times);

// Inputs, non-zero when true
u8 platform_touch_get_status(void);
u8 detectUsbPlug_robust(void);
u8 isUsbPlugin(void);
u8 platform_usb_get_detectPin(void);
u8 isChargefull(void);
u8 isPin16High(void);
void platform_touch_enable_interrupt(u8 on);
void platform_usb_set_interrupt(u8 on);
u16 platform_battery_get_value(void);

// Ticks of the port's periodic timers and edge port, bound in the vector table.
void timerISR(void);
void gpioISR(void);
// The port's own tick handlers, called from the board layer's 1 ms tick functions.
void PMU_timer_isr(void);
void Beep_timer_isr(void);

// What the common code asks of the port underneath it.
void port_motor_drive(motorRunState state);  // a new phase of the unlock cycle starts
void port_uart_send_mark(u8 begin);           // brackets one send operation
void port_uart_window_period(u32 period_us);  // period of the host UART window tick
// Advertising with TYPE (a legacy advertising PDU type, 0-3), INTERVAL (units of 0.625 ms) and
// POWER (dBm); 0 when the radio took them, non-zero when it cannot, its advertising unchanged.
// Lock task; may be called with the same settings again.
int port_radio_advertising(u8 type, u16 interval, s8 power);
// Sleep until a wake source fires. Called with interrupts masked (PRIMASK set) and returns with
// them masked: a wake interrupt that became pending at any moment after the masking, before or
// during the call, must end the sleep at once (on the Cortex-M4, WFI wakes on a pending enabled
// interrupt even with PRIMASK set). The port restores what it stopped for the sleep before it
// returns; the pending handlers run when the caller unmasks.
void port_board_sleep(void);
// Wait for the next interrupt: the lock task found nothing queued. Called with interrupts masked
// and returns with them masked; an enabled interrupt pending at any moment ends the wait at once
// (its handler runs when the caller unmasks). The board stays awake: timers and wake locks as
// they were.
void port_board_idle(void);
u32 port_random32(void);  // the radio's random source; 0 when it has none
// Entry INDEX of the separately flashed matching library's table; erased flash when it has none.
uintptr_t port_engine_entry(u32 index);

#ifdef __cplusplus
}
#endif
