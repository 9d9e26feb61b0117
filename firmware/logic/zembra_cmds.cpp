// Protocol B: the command handlers, the enrolment notification and the unlock log.
#include "zembra_cmds.h"

#include <string.h>

#include "big_endian.h"
#include "bsp_board.h"
#include "fp_workflow.h"
#include "lock_task.h"
#include "platform.h"
#include "qvfp.h"
#include "qvlog.h"
#include "record_copy.h"
#include "time_window.h"
#include "zembra_fsm.h"

namespace {
// Lets zembraPairingAllowed answer from the radio kit's context without calling the fingerprint
// library; volatile makes each such call load the value afresh.
volatile u8 fingers_enrolled;  // last known: any id enrolled (or the library cannot tell)
time_window_t pairing;          // opened by a match of an enrolled finger

// Byte 0 is the count, then come 32 slots of 6 bytes: wire id, a zero byte and the time, most
// significant byte first. Slot 2, for example, starts at byte 13.
u8 log_buf[ZEMBRA_LOG_LEN];
constexpr record_place_t kLogPlace = {ZEMBRA_PARA_ADDR, ZB_UNLOCK_LOG_COPY_ADDR, ZEMBRA_LOG_LEN};
void write_log() { record_write(&kLogPlace, log_buf); }
u8 reply_buf[ZEMBRA_PER_ITEM_LEN * ZEMBRA_MAX_UNLOCK_ITEM];

ZembraCmdRes res(ZembraCmd cmd) { return static_cast<ZembraCmdRes>(cmd + ZB_RES_OFFSET); }
// The data may live on the caller's stack: zembraFsmSendFrame packs it into its own send buffer
// before sending.
void reply(ZembraCmd cmd, const u8* data, u16 len) { zembraFsmSendFrame(res(cmd), len, data); }
void reply_byte(ZembraCmd cmd, u8 value) { reply(cmd, &value, 1); }

// A list the library cannot read counts as enrolled: it must not open pairing to anyone.
void refresh_enrolled() { fingers_enrolled = qvfp_get_used_enrollids() != 0 ? 1 : 0; }

void clear_log() {
  memset(log_buf, 0, sizeof log_buf);
  write_log();
}

// The stored count; erased flash reads as an empty log.
u8 read_log() {
  platform_filesystem_read(ZEMBRA_PARA_ADDR, log_buf, sizeof log_buf);
  return log_buf[0] == 0xFF ? 0 : log_buf[0];
}

// Sends the text without its terminator. One of 48 characters or more is not cut short but
// answered with the single byte 1.
void reply_text(ZembraCmd cmd, const char* text) {
  const size_t n = strlen(text);
  if (n >= MAX_STR_LEN) {
    reply_byte(cmd, 1);
    return;
  }
  reply(cmd, reinterpret_cast<const u8*>(text), static_cast<u16>(n));
}

void run_touch_processing() { lock_async_call_wrapper(BSP_touch_process, nullptr); }

void set_default_name() {
  memset(UART_SVC_ADV_NAME, 0, MAX_BLE_NAME_LEN);
  static_assert(sizeof DEFAULT_UART_SVC_ADV_NAME <= MAX_BLE_NAME_LEN);
  memcpy(UART_SVC_ADV_NAME, DEFAULT_UART_SVC_ADV_NAME, sizeof DEFAULT_UART_SVC_ADV_NAME);
}

}  // namespace

extern "C" {

void zembraCmdsInit(void) {
  // A log update a power cut interrupted is finished from its copy before anything reads it.
  record_load(&kLogPlace, log_buf, nullptr);
  set_default_name();
  // A restart ends the permission an earlier match gave; after it, pairing needs a new match
  // unless refresh_enrolled finds no finger enrolled.
  time_window_close(&pairing);
  refresh_enrolled();
}

void zembraFsmUnlock(void) {
  platform_motor_unlock();
  reply_byte(CMD_ZB_UNLOCK, ZEMBRA_SUCCESS);
}

void zembraFsmMotorRun(void) {
  // Both directions run the unlock cycle, which returns the latch by itself.
  platform_motor_unlock();
  reply_byte(CMD_ZB_MOTOR_RUN, ZEMBRA_SUCCESS);
}

// The default name returns even when the fingers cannot be cleared, but the data, log and bonds
// are erased only after that clearing worked. The enrolled flag is read again in both cases, since
// it decides who may pair.
void zembraFsmFactoryReset(void) {
  set_default_name();
  u8 status = ZEMBRA_FAIL;
  if (qvfp_clear_all_enrollids() != ERROR_CLEAR_FIDS) {
    initDeviceErase();
    platform_fs_erase_page(SENSOR_PROPERTY_ADDR, 0xFFFF);
    clear_log();
    platform_bluetooth_forget_bonds();  // a phone paired before the reset is a stranger now
    status = ZEMBRA_SUCCESS;
  }
  refresh_enrolled();
  run_touch_processing();
  reply_byte(CMD_ZB_FACTORY_RESET, status);
}

// Byte 0 is the wire id; a non-zero byte 1 asks to stop. A start is answered here only when
// refused: once accepted, results go out through zembraEnrollCallback.
void zembraFsmEnroll(void) {
  const u8 id = zembraPackage()[0];
  if (zembraPackage()[1]) {
    Enroll_Tag.stop_flag = 1;
    run_touch_processing();
    return;
  }
  // Back to idle before the shared Enroll_Tag is rewritten, so a request refused below leaves no
  // enrolment state set. Wire id 3 becomes library id 2.
  g_fsm_state = STATE_IDLE;
  Enroll_Tag.enroll_press_times = ZB_ENROLL_TIMES;
  Enroll_Tag.enroll_timeout = ZB_ENROLL_TIMEOUT;
  Enroll_Tag.enroll_cb = zembraEnrollCallback;
  Enroll_Tag.enroll_id = static_cast<u8>(id - 1);
  Enroll_Tag.stop_flag = 0;
  QVLOGD("fid = %d", Enroll_Tag.enroll_id);
  if (id == 0 || id > ZB_MAX_FINGER_NUM) {
    const u8 data[2] = {0, 0x83};  // ERR_FP_ID_ERR
    reply(CMD_ZB_ENROLL, data, sizeof data);
    return;
  }
  const s32 status = qvfp_get_enrollid_status(static_cast<u32>(id - 1));
  if (status == 1) {
    platform_msleep(5);
    const u8 data[2] = {0, 0x93};  // ERR_FP_ID_ENROLLED
    reply(CMD_ZB_ENROLL, data, sizeof data);
    return;
  }
  if (status < 0) {
    const u8 data[2] = {0, 0x99};  // ERR_UNKNOWN: the library failed
    reply(CMD_ZB_ENROLL, data, sizeof data);
    return;
  }
  g_fsm_state = STATE_ENROLL;
  Enroll_Tag.start_tick = platform_timer_us_tick();
}

// With four placements wanted, step 2 goes out as 02 00, while step 4 passes all three tests and
// goes out as 00 00, the sign of completion. The two special codes are tested first so that
// neither is taken for a placement count.
void zembraEnrollCallback(u8 step) {
  // Byte 1 carries the result code of an enrolment that ended without completing.
  u8 data[2] = {0, 0};
  if (step == ERR_FP_EROLL_DETECT) {
    data[1] = ERR_FP_EROLL_DETECT;
  } else if (step == ENROLL_STEP_STOPPED) {
    data[1] = SUCCESS_ENROLL_STOP;
  } else if (step < Enroll_Tag.enroll_press_times) {
    data[0] = step;
  }
  zembraFsmSendFrame(res(CMD_ZB_ENROLL), sizeof data, data);
}

// Wire id 0 removes all fingers; 1 to 15 remove library ids 0 to 14. The enrolled flag is read
// again whatever the status, because removing the last finger opens pairing.
void zembraFsmDelete(void) {
  const u8 id = zembraPackage()[0];
  u8 status = ZEMBRA_FAIL;
  if (id == 0) {
    status = qvfp_clear_all_enrollids() == ERROR_CLEAR_FIDS ? ZEMBRA_FAIL : ZEMBRA_SUCCESS;
  } else if (id <= ZB_MAX_FINGER_NUM) {
    status = qvfp_remove_enrollid(static_cast<u16>(id - 1)) == 0 ? ZEMBRA_SUCCESS : ZEMBRA_FAIL;
  } else {
    status = ZEMBRA_FAIL;  // beyond the template store
  }
  refresh_enrolled();
  reply_byte(CMD_ZB_DELET, status);
}

// Byte 0 of the package is skipped; the time follows in bytes 1 to 4, most significant first, the
// layout zembraFsmGetDate replies with.
void zembraFsmSetDate(void) {
  const u8* p = zembraPackage();
  const u32 t = be32(p + 1);
  // A time past the chip's calendar is refused with the clock's failure result.
  reply_byte(CMD_ZB_SET_DATE, static_cast<u8>(platform_rtc_set_sys_time(t, 0)));
}

void zembraFsmDelUnlockRecord(void) {
  clear_log();
  reply_byte(CMD_ZB_DEL_UNLOCK_RECORD, ZEMBRA_SUCCESS);
}

void zembraFsmModBleName(void) {
  const u8 n = zembraPackageLength();
  if (n == 0 || n > MAX_BLE_NAME_LEN) {
    reply_byte(CMD_ZB_MOD_BLE_NAME, ZEMBRA_FAIL);
    return;
  }
  // Cleared first so that a shorter name keeps nothing of the one before: zembraFsmGetBleName
  // sends the full field. A name of the maximum length has no terminator.
  memset(UART_SVC_ADV_NAME, 0, MAX_BLE_NAME_LEN);
  memcpy(UART_SVC_ADV_NAME, zembraPackage(), n);
  reply_byte(CMD_ZB_MOD_BLE_NAME, ZEMBRA_SUCCESS);
}

void zembraFsmFpManage(void) {
  [[maybe_unused]] const u8 close_flag = zembraPackage()[0];
  reply_byte(CMD_ZB_FP_MANAGE, ZEMBRA_SUCCESS);
}

void zembraFsmGetDate(void) {
  const u32 t = platform_rtc_get_sys_time();
  const u8 data[5] = {0, static_cast<u8>(t >> 24), static_cast<u8>(t >> 16), static_cast<u8>(t >> 8), static_cast<u8>(t)};
  reply(CMD_ZB_GET_DATE, data, sizeof data);
}

void zembraFsmEnumerateFp(void) {
  // Byte 2 holds wire ids 1 to 8 and byte 1 ids 9 to 15, lowest id in bit 0; bytes 0 and 3 stay
  // zero. Wire id 10 is index 9 and sets bit 1 of byte 1.
  u8 bitmap[4] = {};
  for (u32 i = 0; i < ZB_MAX_FINGER_NUM; i++)
    if (qvfp_get_enrollid_status(i) == 1) bitmap[2 - i / 8] |= static_cast<u8>(1u << (i % 8));
  QVLOGD("end,fid list = 0x%x%x%x%x", bitmap[0], bitmap[1], bitmap[2], bitmap[3]);
  reply(CMD_ZB_GET_ENROLLED_FP_NUM, bitmap, sizeof bitmap);
}

// A request for 0 means the whole ring. With a count of 40, idx is 8, so slots 8 to 31 go out,
// then 0 to 7; a request for 5 gets slots 8 to 12, the oldest five. An empty log gives a reply
// without data.
void zembraFsmGetUnlockRecord(void) {
  u32 wanted = zembraPackage()[0];
  if (wanted == 0) wanted = ZEMBRA_MAX_UNLOCK_ITEM;
  const u32 n = read_log();
  const u32 idx = n % ZEMBRA_MAX_UNLOCK_ITEM;
  QVLOGD("has %d records, cur_index = %d, get %d items", static_cast<int>(n), static_cast<int>(idx),
         static_cast<int>(wanted));
  if (wanted > n) wanted = n;
  if (wanted > ZEMBRA_MAX_UNLOCK_ITEM) wanted = ZEMBRA_MAX_UNLOCK_ITEM;
  // A wrapped ring starts at its oldest slot; otherwise at slot 0.
  const u32 first = n >= ZEMBRA_MAX_UNLOCK_ITEM ? idx : 0;
  for (u32 i = 0; i < wanted; i++) {
    const u32 slot = (first + i) % ZEMBRA_MAX_UNLOCK_ITEM;
    memcpy(reply_buf + ZEMBRA_PER_ITEM_LEN * i, log_buf + 1 + ZEMBRA_PER_ITEM_LEN * slot, ZEMBRA_PER_ITEM_LEN);
  }
  reply(CMD_ZB_GET_UNLOCK_RECORD, reply_buf, static_cast<u16>(ZEMBRA_PER_ITEM_LEN * wanted));
}

void zembraFsmGetBattery(void) {
  const u8 percent = getBatteryPercent(platform_battery_get_value());
  QVLOGD("end, battery is %d", percent);
  reply_byte(CMD_ZB_GET_BATTERY, percent);
}

void zembraFsmGetBleAddr(void) { reply(CMD_ZB_GET_BLE_ADDR, platform_bluetooth_get_address(), 6); }
void zembraFsmGetBleRSSI(void) { reply_byte(CMD_ZB_GET_BLE_RSSI, 0); }
void zembraFsmGetVendorID(void) { reply_text(CMD_ZB_GET_VENDOR_ID, OEM); }
void zembraFsmGetDeviceModel(void) { reply_text(CMD_ZB_GET_DEVICE_MODEL, DEVICE_NAME); }
void zembraFsmGetSWVer(void) { reply_text(CMD_ZB_GET_SW_VER, VERSION_INFO); }
void zembraFsmGetBleName(void) { reply(CMD_ZB_GET_BLE_NAME, UART_SVC_ADV_NAME, MAX_BLE_NAME_LEN); }

void zembraFsmGetMinFpID(void) {
  u8 i = 0;
  while (i < ZB_MAX_FINGER_NUM && qvfp_get_enrollid_status(i) == 1) i++;
  // With every id taken no id is offered: 0 (never a wire id) and the store-full code.
  const u8 data[2] = {static_cast<u8>(i < ZB_MAX_FINGER_NUM ? i + 1 : 0), static_cast<u8>(i < ZB_MAX_FINGER_NUM ? 0 : ZB_ERR_FP_USER_FULL)};
  reply(CMD_ZB_GET_FP_MIN_ID, data, sizeof data);
}

// The log is read from flash before the append, so the write puts the other items back unchanged.
// A count of 33 selects slot 1, bytes 7 to 12, replaces the oldest item there and becomes 34.
void zembraStoreUnlockRecord(u8 fid) {
  const u8 c = read_log();
  const u32 t = platform_rtc_get_sys_time();
  u8* item = log_buf + 1 + ZEMBRA_PER_ITEM_LEN * (c % ZEMBRA_MAX_UNLOCK_ITEM);
  item[0] = fid;
  item[1] = 0;
  put_be32(item + 2, t);
  log_buf[0] = static_cast<u8>(c + 1);
  write_log();
}

// Only a match with a non-negative finger id opens the pairing window and is logged; the default
// callback runs for the other outcomes too.
void zembraAuthCallback(MatchResult state, s16 fid, s16 levl) {
  if (state == MATCH_SUCCESS && fid >= 0) {
    time_window_open(&pairing);
    fingers_enrolled = 1;
    zembraStoreUnlockRecord(static_cast<u8>(fid + 1));
  }
  defaultAuthCallback(state, fid, levl);
}

u8 zembraPairingAllowed(void) {
  if (!fingers_enrolled) return 1;
  return time_window_within(&pairing, ZB_PAIRING_WINDOW_MS);
}

void zembraFingersChanged(void) { refresh_enrolled(); }

}  // extern "C"
