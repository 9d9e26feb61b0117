// Platform code common to every port: the callback table, wake locks, elapsed time, the motor's
// unlock cycle, the LED engine's requests, the radio on the kit's entry points (replies cut into
// notifications), flash and the host UART operations on the drivers.
#include <string.h>

#include "clock_power.h"
#include "cpu_irq.h"
#include "eflash_drv.h"
#include "flash_map.h"
#include "flash_access.h"
#include "led_engine.h"
#include "periph_config.h"
#include "qvlog.h"
#include "platform.h"
#include "radio_kit.h"
#include "uart_pc.h"
#include "vendor_support.h"

namespace {

u32 wake_locks;  // bit n: owner n holds its lock
u32 wake_timeout_ms;
u32 ble_token;  // 0: no connection
u32 power_off_times;

struct MotorStep {
  motorRunState state;
  u32 ms;
};
constexpr u16 kMotorTurnMs = 20;          // between the shaft's hold and the way back
// Forward to unlock, hold the shaft open, then back to lock; the times come from the working
// configuration's motor settings (build defaults until one is applied).
MotorStep motor_cycle[] = {
    {STA_MOTOR_START, 1},
    {STA_MOTOR_FWD_DLY, MT_FWD_DLY},
    {STA_MOTOR_UNLOCK, MT_FWD},
    {STA_MOTOR_SHAFT, MT_INT},
    {STA_MOTOR_INTERVAL, kMotorTurnMs},
    {STA_MOTOR_BWD_DLY, MT_BWD_DLY},
    {STA_MOTOR_LOCK, MT_BWD},
    {STA_MOTOR_STOP, 1},
};
constexpr int kMotorSteps = sizeof motor_cycle / sizeof motor_cycle[0];

// Battery types the board takes, by the box's two-bit type: cell voltages when empty and full.
// Type 3 has no range. The ADC reads the battery behind the board's divider; each two-bit
// reference code gives the battery voltage that reads as full scale.
struct BatteryRange {
  u16 empty_mv, full_mv;
};
constexpr BatteryRange kBatteryTypes[] = {{3000, 4200}, {2000, 3200}, {2500, 3600}};  // Li-ion, 2 x AA, LiFePO4
constexpr u16 kAdcFullScaleMv[] = {3300, 3600, 4000, 4400};
constexpr u8 kBatteryTypeCount = sizeof kBatteryTypes / sizeof kBatteryTypes[0];

u16 battery_warn_raw;  // set when the configuration is applied at start

constexpr u8 kAdvTypes = 4;  // legacy advertising PDU types the radio sends: 0-3

// The LED engine drives the port's LED pins.
constexpr ledPins kLedPins = {platform_led_set_value, platform_led_get_state};

// The host UART driver's bursts go to the board layer's callback; each window tick it counts is a
// watchdog count.
u8 uart_burst(u8* buf, u16 size) {
  return g_func_callback.app_uart_receive_callback ? g_func_callback.app_uart_receive_callback(buf, size) : 0;
}
constexpr uartUpcalls kUartUpcalls = {uart_burst, platform_watchdog_get_count};

int motor_step = -1;
u32 motor_left;

void motor_enter(int step) {
  motor_step = step;
  const motorRunState s = step < 0 ? STA_MOTOR_IDLE : motor_cycle[step].state;
  if (step >= 0) motor_left = motor_cycle[step].ms ? motor_cycle[step].ms : 1;
  port_motor_drive(s);
  if (g_func_callback.bsp_motor_notify_callback) g_func_callback.bsp_motor_notify_callback(s);
}

}  // namespace

extern "C" {

bspFuncCallback g_func_callback;

// Checked in full before anything changes, so a refused configuration leaves every peripheral as it
// was. Peripherals keep their configuration across this board's sleep.
int platform_apply_board_config(const struct periphConfig* config) {
  if (!config) return -1;
  const motorConfig& m = config->motor_conf;
  const batteryConfig& b = config->bat_conf;
  const miscConfig& r = config->misc_conf;
  if (b.type >= kBatteryTypeCount || b.adc_vref >= sizeof kAdcFullScaleMv / sizeof kAdcFullScaleMv[0]) return -1;
  const BatteryRange& range = kBatteryTypes[b.type];
  const u32 full_scale = kAdcFullScaleMv[b.adc_vref];
  if (range.full_mv > full_scale || b.low_warn > 100) return -1;
  if (r.bt_adv_type >= kAdvTypes) return -1;
  if (port_radio_advertising(r.bt_adv_type, r.bt_adv_interval, r.bt_adv_power) != 0) return -1;

  LedInit(&config->led_conf, &kLedPins);
  const u32 m_mask = cpu_irq_save();  // the motor tick reads the table
  motor_cycle[1].ms = m.fwd_det_delay;
  motor_cycle[2].ms = m.forwardRun;
  motor_cycle[3].ms = m.interval;
  motor_cycle[5].ms = m.bwd_det_delay;
  motor_cycle[6].ms = m.backwardRun;
  const u32 warn_mv = range.empty_mv + (range.full_mv - range.empty_mv) * b.low_warn / 100u;
  battery_warn_raw = static_cast<u16>(warn_mv * BATTERY_MAX_ENERGE / full_scale);
  cpu_irq_restore(m_mask);
  return 0;
}

void platform_load_board_config(const struct periphConfig* config) {
  if (platform_apply_board_config(config) == 0) return;
  QVLOGE("board configuration cannot be applied: build defaults");
  platform_apply_board_config(&kDefaultPeriphConfig);
}

u8 isLowBatWarn(void) { return platform_battery_get_value() < battery_warn_raw ? 1 : 0; }
u16 platform_battery_warn_level(void) { return battery_warn_raw; }
void platform_board_restore(void) {}
void initDeviceInfo(void) {}

void initDeviceErase(void) {
  platform_fs_erase_page(BOARD_RECORD_ADDR, 0xFFFF);
  for (u32 p = UNLOCK_LOG_ADDR; p < UNLOCK_LOG_COPY_ADDR; p += CHIP_FLASH_PAGE_SIZE) platform_fs_erase_page(p, 0xFFFF);
}
u32 platform_power_off_times(void) { return power_off_times; }

void platform_board_shutdown(void) {
  power_off_times++;
  port_board_sleep();
}

void get_wake_lock(wakeOwner owner) {
  if (owner >= WAKE_OWNERS) return;
  const u32 m = cpu_irq_save();
  wake_locks |= 1u << owner;
  cpu_irq_restore(m);
}

void release_wake_lock(wakeOwner owner) {
  if (owner >= WAKE_OWNERS) return;
  const u32 m = cpu_irq_save();
  const bool held = (wake_locks & (1u << owner)) != 0;
  wake_locks &= ~(1u << owner);
  cpu_irq_restore(m);
  if (!held) QVLOGE("wake lock %d released without a take: ignored", static_cast<int>(owner));
}

u8 wake_lock_held(wakeOwner owner) { return owner < WAKE_OWNERS && (wake_locks & (1u << owner)) ? 1 : 0; }

void wake_lock_timeout(u32 units) {
  const u32 m = cpu_irq_save();
  if (units * 1000u > wake_timeout_ms) wake_timeout_ms = units * 1000u;
  cpu_irq_restore(m);
}

int wait_wake_lock(void) { return wake_locks != 0 || wake_timeout_ms != 0; }

uint32_t calculateTimeElapse(uint32_t startTick) { return platform_timer_us_tick() - startTick; }

void platform_tick_1ms(void) {
  if (wake_timeout_ms) wake_timeout_ms--;
  if (g_func_callback.app_timer_1ms_tick_func0) g_func_callback.app_timer_1ms_tick_func0();
  if (g_func_callback.app_timer_1ms_tick_func1) g_func_callback.app_timer_1ms_tick_func1();
}

// The LED engine's requests, for the lock logic.
void platform_led_start_warn(u8 led, u8 effect, int count) { SetLedBeep_Status(led, effect, count); }
void platform_led_on(u8 led) { LED_On(led); }
void platform_led_off(u8 led) { LED_Off(led); }
u8 platform_led_steady(u8 led) { return LED_Status(led); }
void platform_led_all_off(void) { Led_All_Off(); }
void platform_led_tick(void) { Ledflash_timer_isr(); }

void platform_motor_unlock(void) { motor_enter(0); }
motorRunState platform_motor_state(void) { return motor_step < 0 ? STA_MOTOR_IDLE : motor_cycle[motor_step].state; }

void Motor_timer_isr(void) {
  if (motor_step < 0 || --motor_left) return;
  motor_enter(motor_step + 1 < kMotorSteps ? motor_step + 1 : -1);
}

int platform_bluetooth_send_notification(const u8* buffer, u16 length) {
  // A reply longer than one notification leaves as consecutive notifications of 20 bytes.
  for (u16 off = 0; off < length; off = static_cast<u16>(off + 20)) {
    const u16 n = static_cast<u16>(length - off < 20 ? length - off : 20);
    if (radio_send_notification(buffer + off, n) != 0) return -1;
  }
  return 0;
}

// The name the kit advertises, kept for the GATT application's Device Name.
static u8 ble_name[32];
static u8 ble_name_length;

int platform_bluetooth_set_ble_name(const u8* name, u8 length) {
  const u8 res = ble_set_name(name, length);
  if (res == 0 && length <= sizeof ble_name) {
    // The radio's interrupt reads it (a read of the Device Name): never half written.
    const u32 m = cpu_irq_save();
    memcpy(ble_name, name, length);
    ble_name_length = length;
    cpu_irq_restore(m);
  }
  return res;
}

const u8* platform_bluetooth_get_ble_name(u8* length) {
  *length = ble_name_length;
  return ble_name_length ? ble_name : nullptr;
}
void platform_bluetooth_set_context(const u8* addr6) { radio_set_address(addr6); }
void platform_bluetooth_set_adv_data(const u8* data, u8 length) { (void)radio_set_adv_data(data, length); }
const u8* platform_bluetooth_get_address(void) { return radio_get_address(); }
void platform_bluetooth_forget_bonds(void) { radio_forget_bonds(); }

// A connection gets a token of its own, so a block recorded in one connection is refused in the
// next; a disconnection leaves none.
static void ble_token_update(u8 status) {
  constexpr u8 kDisconnected = 0, kConnected = 1;
  if (status == kDisconnected) {
    ble_token = 0;
  } else if (status == kConnected) {
    ble_token = 0;
    for (int tries = 0; tries < 8 && ble_token == 0; tries++) ble_token = port_random32();
  }
}

int platform_bluetooth_get_token(u32* token) {
  if (!token || ble_token == 0) return 0;
  *token = ble_token;
  return static_cast<int>(sizeof *token);
}

u8 getBatteryPercent(u16 raw) {
  const u32 v = raw > BATTERY_MAX_ENERGE ? BATTERY_MAX_ENERGE : raw;
  return static_cast<u8>(v * 100u / BATTERY_MAX_ENERGE);
}

void platform_bluetooth_event_notify(bluetoothEvent event, u8* data, u16 length) {
  if (event == EVT_BT_CNNT_STATE_CHG && data && length) ble_token_update(data[0]);
  if (g_func_callback.app_bluetooth_receive_callback) g_func_callback.app_bluetooth_receive_callback(event, data, length);
}

void platform_sys_reset(u8 mode) {
  if (mode == 1) EFlash_Recovery_to_Boot();
  Sys_Soft_Reset();
}

// Flash through the embedded-flash driver: every page touched is read, erased and rewritten.
// The ROM routines need the flash timing set once before the first erase or program.
void platform_fs_open(void) {
  static u8 ready;
  if (!ready) {
    EFLASH_Init(g_sys_clk / 1000u);
    ready = 1;
  }
  EFLASH_SetWritePermission();
}

void platform_fs_close(void) { EFLASH_ClrWritePermission(); }

int platform_filesystem_read(u32 address, void* buffer, u32 length) {
  flash_read(address, buffer, length);
  return 0;
}

int platform_filesystem_write(u32 address, const void* buffer, u32 length) {
  platform_fs_open();
  const u8 result = EFLASH_Write(address, static_cast<const u8*>(buffer), length);
  platform_fs_close();
  return result == EFLASH_OP_PASS ? 0 : -1;
}

int platform_fs_program_word(u32 address, u32 value) {
  platform_fs_open();
  const u8 passed = EFLASH_WordProg(address, value);
  platform_fs_close();
  return passed ? 0 : -1;
}

int platform_fs_erase_page(u32 address, u32) {
  platform_fs_open();
  const u8 passed = EFLASH_PageErase(address & ~PAGE_MASK);
  platform_fs_close();
  return passed ? 0 : -1;
}

// The host UART window tick runs the driver's burst rule (uart_pc.h). It runs every three byte
// times, so a whole frame is delivered a few byte times after its last byte.
static constexpr u32 kWindowTickBytes = 3;

u32 platform_uart_window_period_us(u32 baud) {
  return static_cast<u32>(uint64_t{kWindowTickBytes} * 10u * 1000000u / (baud ? baud : 9600)) + 1u;
}

void platform_uart_window_tick(void) { Uart_timer_isr(); }

void platform_uart_open(u32 baud) {
  uartSetUpcalls(&kUartUpcalls);
  uartInit(baud);
  uartSetTickPeriod(platform_uart_window_period_us(baud));
}

void platform_uart_send_buff(const u8* buffer, u32 length) {
  port_uart_send_mark(1);
  uartSendBuff(const_cast<u8*>(buffer), length);
  port_uart_send_mark(0);
}

s32 platform_uart_send_empty(void) { return uartSendBuffEmpty(); }

void platform_uart_set_baudrate(u32 baud) {
  uartSetBaudrate(baud);
  uartSetTickPeriod(platform_uart_window_period_us(baud));
  port_uart_window_period(platform_uart_window_period_us(baud));
}

u8 platform_uart_read_byte(s32* ch) { return uartReadByte(ch); }

int platform_uart_rx_waiting(void) { return uartCheckData(); }

}  // extern "C"
