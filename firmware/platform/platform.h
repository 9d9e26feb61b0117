// The platform contract: everything the lock logic asks of the board. Two ports implement it,
// the simulated board on the host and the target port on the chip drivers.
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

struct periphConfig;
extern struct periphConfig g_periph_config;  // the working configuration, owned by the platform
extern bspFuncCallback g_func_callback;      // the platform's copy of the board layer's callbacks

// Board
void platform_board_create(const bspFuncCallback* callbacks);
void platform_load_board_config(const struct periphConfig* config);
void platform_board_restore(void);
// Sleeps until a wake source fires. Called with interrupts masked, after the caller found nothing
// to do; returns with them still masked, and the caller's unmasking runs what woke the board.
void platform_board_shutdown(void);
void platform_sys_reset(u8 mode);  // 1: into the boot loader, 0: normal restart
void initDeviceInfo(void);
void initDeviceErase(void);  // erases the board record and unlock log: defaults at the next start
u32 platform_power_off_times(void);

// Wake locks; a timeout unit is one second (counted on the 1 ms tick).
void get_wake_lock(void);
void release_wake_lock(void);
void wake_lock_timeout(u32 units);
int wait_wake_lock(void);

// Time
u32 platform_timer_ms_tick(void);
u32 platform_timer_us_tick(void);
void platform_msleep(u32 ms);
void platform_usleep(u32 us);
u32 platform_rtc_get_sys_time(void);
void platform_rtc_set_sys_time(u32 unix_seconds, u8 flags);
u32 platform_watchdog_get_count(void);

// Flash at absolute addresses; a write replaces the range, no separate erase.
int platform_filesystem_read(u32 address, void* buffer, u32 length);
int platform_filesystem_write(u32 address, const void* buffer, u32 length);
int platform_fs_erase_page(u32 address, u32 flags);
// Programs one word without erasing: only bits still set can be cleared. 0 when it holds VALUE.
int platform_fs_program_word(u32 address, u32 value);

// LEDs: 0 red, 1 blue, 2 green
void platform_led_set_value(u8 led, u8 on);
void platform_led_toggle(u8 led);
u8 platform_led_get_state(u8 led);
void platform_led_start_warn(u8 led, u8 effect, int count);  // count 0xFFFF: endless

// Actuators
void platform_motor_unlock(void);
void SetBeep_Alarm(u8 times);

// Inputs, non-zero when true
u8 platform_touch_get_status(void);
u8 detectUsbPlug_robust(void);
u8 isUsbPlugin(void);
u8 platform_usb_get_detectPin(void);
u8 isChargefull(void);
u8 isLowBatWarn(void);
u8 isPin16High(void);
void platform_touch_enable_interrupt(u8 on);
void platform_usb_set_interrupt(u8 on);
u16 platform_battery_get_value(void);
#define BATTERY_MAX_ENERGE 4095
u8 getBatteryPercent(u16 raw);  // charge in percent of a raw reading, linear to full scale
#define LOW_BAT_WARN_LEVEL 3000  // raw reading below which the battery counts as low

// Radio
int platform_bluetooth_send_notification(const u8* buffer, u16 length);
int platform_bluetooth_set_ble_name(const u8* name, u8 length);
// The connection's token: a fresh random nonzero value for every connection, none without one.
// Returns 4 and fills TOKEN, or 0 when there is no token.
int platform_bluetooth_get_token(u32* token);
void platform_bluetooth_set_context(const u8* addr6);
void platform_bluetooth_set_adv_data(const u8* data, u8 length);
const u8* platform_bluetooth_get_address(void);
void platform_bluetooth_event_notify(bluetoothEvent event, u8* data, u16 length);

// Host UART, the shapes of the host UART driver's operations
void platform_uart_send_buff(const u8* buffer, u32 length);
S32 platform_uart_send_empty(void);
void platform_uart_set_baudrate(u32 baud);
U8 platform_uart_read_byte(S32* ch);
int platform_uart_rx_waiting(void);  // non-zero while received bytes wait for their burst

// Ticks of the platform's periodic timers, bound in the vector table.
void timerISR(void);
void gpioISR(void);
// The platform's own tick handlers, called from the board layer's 1 ms tick functions.
void PMU_timer_isr(void);
void Beep_timer_isr(void);
void Motor_timer_isr(void);

#ifdef __cplusplus
}
#endif
