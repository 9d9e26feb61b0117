// Protocol A: the command handlers and the two notifications.
#include "vornel_cmds.h"

#include <stddef.h>
#include <string.h>

#include "big_endian.h"
#include "board_property.h"
#include "fp_workflow.h"
#include "platform.h"
#include "qvfp.h"
#include "qvlog.h"
#include "time_conv.h"
#include "vornel_fp_attr.h"
#include "vornel_fsm.h"
#include "vornel_guard.h"

namespace {
constexpr u8 kEnrollRefused = 0x01;
constexpr u16 kAllIds = 0xFFFF;
constexpr int kFirstFrozenIds = 5;  // ids in the first block of the frozen list
constexpr int kMoreFrozenIds = 7;   // ids in each further block: bytes 0, 2, ... 12

// The first step of a two-step change, granted to the connection that made it: the token names
// the connection, and a new connection has a token of its own (none without a connection), so a
// step left half-done when its connection ended cannot be finished by the next one.
struct Grant {
  u8 given;
  u32 token;
  void give() {
    given = platform_bluetooth_get_token(&token) != 0 && token != 0;
  }
  void clear() { given = 0; }
  // True once, for a request of the connection that was granted.
  bool take() {
    u32 now = 0;
    const bool ok = given && platform_bluetooth_get_token(&now) != 0 && now == token;
    given = 0;
    return ok;
  }
};

u8 new_key[AES_KEY_LEN];
Grant key_grant;
s8 passwd[VN_PWD_LEN];
Grant pwd_grant;

// A full unlock log: 3 header bytes and 127 items of 8.
u8 record_items[MAX_UNLOCK_ITEM * UNLOCK_PER_ITEM_LEN];
u8 record_message[3 + VN_UNLOCK_ITEM_LEN * MAX_UNLOCK_ITEM];

const u8* req() { return vornel_Recv_Buff; }
u16 req16(int at) { return be16(req() + at); }

void reply(VornelCmd type, const u8 (&data)[VN_DATA_LENGTH]) { vornelFsmSendFrame(type, VN_DATA_LENGTH, data); }
void reply_status(VornelCmd type, u8 status) {
  const u8 data[VN_DATA_LENGTH] = {status};
  reply(type, data);
}

bool enrolled(u32 id) { return qvfp_get_enrollid_status(id) == 1; }

// A message longer than one block: the first block as FIRST, the rest as MORE.
void send_blocks(VornelCmd first, VornelCmd more, const u8* msg, u16 len) {
  for (u16 off = 0; off < len; off = static_cast<u16>(off + VN_DATA_LENGTH)) {
    u8 data[VN_DATA_LENGTH] = {};
    const u16 n = static_cast<u16>(len - off < VN_DATA_LENGTH ? len - off : VN_DATA_LENGTH);
    memcpy(data, msg + off, n);
    reply(off == 0 ? first : more, data);
  }
}

bool password_matches(const u8* given) {
  return array_cmp(given, reinterpret_cast<const u8*>(vornel_ctx.g_pwd), VN_PWD_LEN) == 0;
}

// The password in request bytes 2-7, counted before it is compared (vornel_guard.h); false when wrong or refused.
bool judge_password() {
  if (!vornelPwdAttempt()) return false;
  if (password_matches(req() + 2)) {
    vornelPwdRight();
    return true;
  }
  if (vornelPwdRefused()) QVLOGE("too many wrong passwords");
  return false;
}

}  // namespace

extern "C" {

void vornelCmdsInit(void) {
  key_grant.clear();
  pwd_grant.clear();
}

void vornelWRFactoryCfg(void) {
  // Bytes 12-15 carry the token, so the write sets policy to delay; the fields it does not carry
  // (wait, roll, frun to bfreq, reserved) keep their current values.
  ConfigBox_t box = bsp_ctx.configBox;
  static_assert(offsetof(ConfigBox_t, wait) == 10);  // policy to delay: the box's first ten bytes
  memcpy(&box, req() + 2, 10);
  reply_status(CMD_VN_WR_FACTORY_CFG, update_bsp_property(&box) == 0 ? VN_OK : VN_FAIL);
}

void vornelRDFactoryCfg(void) {
  const ConfigBox_t& box = bsp_ctx.configBox;
  u8 data[VN_DATA_LENGTH] = {};
  memcpy(data, &box, 10);
  data[10] = static_cast<u8>(box.wait >> 8);
  data[11] = static_cast<u8>(box.wait);
  data[12] = box.roll;
  data[13] = box.reserved;
  reply(CMD_VN_RD_FACTORY_CFG, data);
}

void vornelSetDate(void) {
  tm_date local = {};
  local.year = 2000 + req()[2];
  local.mon = req()[3];
  local.mday = req()[4];
  local.hour = req()[5];
  local.min = req()[6];
  local.sec = req()[7];
  lock_time_t utc = 0;
  // A date past the chip's calendar (or past 32-bit time) is refused, the clock unchanged.
  const bool set = localTime_to_unixTimestamp_in_range(local, &utc) == 0 && platform_rtc_set_sys_time(utc, 0) == 0;
  QVLOGD("utc %lu", static_cast<unsigned long>(utc));
  reply_status(CMD_VN_SET_DATE, set ? VN_OK : VN_FAIL);
}

void vornelGetDate(void) {
  const tm_date d = unixTimestamp_to_localTime(platform_rtc_get_sys_time());
  const u8 data[VN_DATA_LENGTH] = {VN_OK,
                                   static_cast<u8>(d.year - 2000),
                                   static_cast<u8>(d.mon),
                                   static_cast<u8>(d.mday),
                                   static_cast<u8>(d.hour),
                                   static_cast<u8>(d.min),
                                   static_cast<u8>(d.sec)};
  reply(CMD_VN_GET_DATE, data);
}

void vornelGetBattery(void) {
  const u16 v = platform_battery_get_value();
  const u8 data[VN_DATA_LENGTH] = {getBatteryPercent(v), static_cast<u8>(v >> 8), static_cast<u8>(v)};
  reply(CMD_VN_GET_BAT, data);
}

void vornelModBtName(void) {
  const u8 n = req()[2];
  // Longer names would run into the token; an empty one would leave the lock nameless.
  if (n == 0 || n > VN_NAME_MAX) {
    QVLOGE("bad name length %d", n);
    reply_status(CMD_VN_MOD_BT_NAME, VN_FAIL);
    return;
  }
  const u8* name = req() + 3;
  const int res = platform_bluetooth_set_ble_name(name, n);
  memset(bsp_ctx.bt_adv_name, 0, BLE_NAME_LENGTH);
  memcpy(bsp_ctx.bt_adv_name, name, n);
  storeUserCfgProp();
  if (res != 0) QVLOGE("set ble name error");
  reply_status(CMD_VN_MOD_BT_NAME, res == 0 ? VN_OK : VN_FAIL);
}

void vornelModAESKey(void) {
  if (vornelRequestCode() == CMD_VN_MOD_AES_SKEY_L) {
    memcpy(new_key, req() + 2, 8);
    key_grant.give();
    return;
  }
  if (!key_grant.take()) {
    QVLOGE("set skey error!");
    reply_status(CMD_VN_MOD_AES_SKEY_L, VN_FAIL);
    return;
  }
  memcpy(new_key + 8, req() + 2, 8);
  memcpy(vornel_ctx.aes_skey, new_key, AES_KEY_LEN);
  storeKeyData();
  memset(new_key, 0, sizeof new_key);
  reply_status(CMD_VN_MOD_AES_SKEY_L, VN_OK);  // under the new key
}

void vornelModPwd(void) {
  if (vornelRequestCode() == CMD_VN_MOD_UNLOCK_PWD_O) {
    pwd_grant.clear();
    if (!judge_password()) {
      QVLOGE("verify pwd err");
      reply_status(CMD_VN_MOD_UNLOCK_PWD_O, VN_PWD_ERR);
      return;
    }
    memcpy(passwd, req() + 2, VN_PWD_LEN);
    pwd_grant.give();
    return;
  }
  if (!pwd_grant.take()) {
    QVLOGE("verify old pwd error!");
    reply_status(CMD_VN_MOD_UNLOCK_PWD_O, VN_FAIL);
    return;
  }
  memcpy(vornel_ctx.g_pwd, req() + 2, VN_PWD_LEN);
  storeKeyData();
  reply_status(CMD_VN_MOD_UNLOCK_PWD_O, VN_OK);
}

void vornelUnlock(void) {
  const bool right = judge_password();  // bytes 8-11, the unlock serial, are not used
  if (right) {
    platform_motor_unlock();
  } else {
    QVLOGE("unlock error");
  }
  reply_status(CMD_VN_UNLOCK, right ? VN_OK : VN_PWD_ERR);
}

void vornelLock(void) { reply_status(CMD_VN_LOCK, VN_OK); }
void vornelGetLockState(void) { reply_status(CMD_VN_GET_LOCK_STE, VN_OK); }

void vornelSystemReset(void) {
  reply_status(CMD_VN_SYSTEM_RESET, VN_OK);
  platform_sys_reset(0);
}

void vornelGetFingerNum(void) {
  const s32 n = qvfp_get_used_enrollids();
  QVLOGD("finger num %d", static_cast<int>(n));
  // The reply has no status byte: a list the library could not read is the impossible count 0xFFFF,
  // never 0 (which a phone takes for a lock any finger opens).
  const u16 count = n < 0 ? 0xFFFFu : static_cast<u16>(n);
  const u8 data[VN_DATA_LENGTH] = {static_cast<u8>(count), static_cast<u8>(count >> 8)};
  reply(CMD_VN_GET_FINGER_NUM, data);
}

void vornelGetFpAttr(void) {
  const u16 k = req16(2);
  if (k < 1 || k > FP_ATTR_ID_NUM) {
    QVLOGE("No sequence fp");
    reply_status(CMD_VN_GET_FP_ATTR, VN_FAIL);
    return;
  }
  const fpContext& e = bsp_ctx.fp_used_attr[k - 1];
  if (!e.used || !enrolled(static_cast<u8>(e.fid))) {
    QVLOGE("fid %d not used", e.fid);
    reply_status(CMD_VN_GET_FP_ATTR, VN_FAIL);
    return;
  }
  QVLOGD("get fid %d attribute: No.%d, atrr %x", e.fid, k, e.attribute);
  const u8 data[VN_DATA_LENGTH] = {VN_OK,
                                   static_cast<u8>(k >> 8),
                                   static_cast<u8>(k),
                                   static_cast<u8>(e.fid >> 8),
                                   static_cast<u8>(e.fid),
                                   e.attribute};
  reply(CMD_VN_GET_FP_ATTR, data);
}

void vornelModFpAttr(void) {
  const u16 id = req16(2);
  u8 status = VN_OK;
  if (!enrolled(id)) {
    QVLOGE("fid %d not used", id);
    status = VN_FAIL;
  } else if (modifyFpAttr(static_cast<u8>(id), static_cast<s8>(req()[4]), 0) == VN_FP_ATTR_ERR) {
    QVLOGE("can't update");
    status = VN_FAIL;
  }
  reply_status(CMD_VN_MOD_FP_ATTR, status);
}

void vornelEnroll(void) {
  g_fsm_state = STATE_IDLE;
  qvfp_cancel_enroll();
  Enroll_Tag.enroll_press_times = VN_ENROLL_TIMES;
  Enroll_Tag.enroll_timeout = VN_ENROLL_TIMEOUT;
  Enroll_Tag.enroll_cb = vornelEnrollCallback;
  Enroll_Tag.stop_flag = 0;  // a stop left from an earlier enrolment must not end this one
  const u16 wanted = req16(2);
  u8 id = 0;
  if (wanted == kAllIds) {
    while (id < FINGER_NUM && qvfp_get_enrollid_status(id) != 0) id++;
  } else {
    id = static_cast<u8>(wanted);
  }
  Enroll_Tag.enroll_id = id;
  QVLOGD("enroll fid %d", id);
  if (id >= FINGER_NUM) {
    reply_status(CMD_VN_FP_ENROLL, kEnrollRefused);
    return;
  }
  if (qvfp_get_enrollid_status(id) != 0) {  // enrolled, or the library cannot tell
    QVLOGE("fid enrolled");
    reply_status(CMD_VN_FP_ENROLL, kEnrollRefused);
    return;
  }
  g_fsm_state = STATE_ENROLL;
  Enroll_Tag.start_tick = platform_timer_us_tick();
}

void vornelEnrollCallback(u8 step) {
  const u8 id = Enroll_Tag.enroll_id;
  const u8 times = Enroll_Tag.enroll_press_times;
  if (step == ERR_FP_EROLL_DETECT || step == ENROLL_STEP_STOPPED) {
    // A rejected placement or a stop ends the enrolment: the phone hears it ended without an id.
    const u8 data[VN_DATA_LENGTH] = {VN_FAIL, 0, 0, id, 0};
    reply(CMD_VN_FP_ENROLL, data);
    return;
  }
  if (step < times) {
    const u8 percent = static_cast<u8>(static_cast<float>(step) / static_cast<float>(times) * 100.0f);
    const u8 data[VN_DATA_LENGTH] = {VN_OK, step, 0, id, percent};
    reply(CMD_VN_FP_ENROLL, data);
    return;
  }
  const u8 data[VN_DATA_LENGTH] = {VN_OK, 0xFF, 0, id, 100};
  reply(CMD_VN_FP_ENROLL, data);
  appendFpAttr(id);
}

void vornelCancelEnroll(void) {
  qvfp_cancel_enroll();
  g_fsm_state = STATE_IDLE;
  reply_status(CMD_VN_FP_ENROLL_CANCEL, VN_OK);
}

void vornelFpDelete(void) {
  const u16 id = req16(2);
  QVLOGD("delete id %d", id);
  u8 status = VN_FAIL;
  if (id == kAllIds) {
    clearFpAttrs();
    status = qvfp_clear_all_enrollids() == ERROR_CLEAR_FIDS ? VN_FAIL : VN_OK;
  } else if (id < FINGER_NUM && enrolled(id)) {
    // A removal the engine refused is reported, and the id keeps its attribute entry.
    if (qvfp_remove_enrollid(id) == 0) {
      status = VN_OK;
      modifyFpAttr(static_cast<u8>(id), 0, 1);
    }
  }
  const u8 data[VN_DATA_LENGTH] = {status, static_cast<u8>(id >> 8), static_cast<u8>(id)};
  reply(CMD_VN_FP_DELETE, data);
}

void vornelFpCalibrate(void) {
  platform_msleep(5);
  reply_status(CMD_VN_FP_CALIBRATE, qvfp_reinit_sensor_parameters() == 0 ? VN_OK : VN_FAIL);
}

void vornelGetUnlockRecordNum(void) {
  const u16 n = getUnlockRecordNum();
  const u8 data[VN_DATA_LENGTH] = {VN_OK, static_cast<u8>(n >> 8), static_cast<u8>(n)};
  reply(CMD_VN_GET_RECORD_NUM, data);
}

void vornelGetUnlockRecord(void) {
  u16 wanted = req16(2);
  if (wanted == 0xFFFF) wanted = 0;
  QVLOGD("get %d record", wanted);
  u16 length = 0;
  const u8 n = getUnlockRecord(record_items, &length, static_cast<u8>(wanted & 0xFF));
  if (n == 0) {
    reply_status(CMD_VN_GET_RECORD, VN_FAIL);
    return;
  }
  record_message[0] = VN_OK;
  record_message[1] = 0;
  record_message[2] = n;
  for (u8 i = 0; i < n; i++) {
    const u8* item = record_items + UNLOCK_PER_ITEM_LEN * i;
    const u32 t = be32(item + 2);
    const tm_date d = unixTimestamp_to_localTime(t);
    u8 attr = 0;
    const s8 ret = getFpAttr(item[0], &attr);
    if (ret != 0) attr = 0;
    u8* out = record_message + 3 + VN_UNLOCK_ITEM_LEN * i;
    out[0] = item[0];
    out[1] = 0;
    out[2] = static_cast<u8>(i + 1);
    out[3] = attr;
    out[4] = static_cast<u8>(d.year - 2000);
    out[5] = static_cast<u8>(d.mon);
    out[6] = static_cast<u8>(d.mday);
    out[7] = static_cast<u8>(d.hour);
    QVLOGD("%d: ret %d, fid %d attr %d", i, ret, item[0], attr);
  }
  send_blocks(CMD_VN_GET_RECORD, CMD_VN_GET_RECORD_2, record_message,
              static_cast<u16>(3 + VN_UNLOCK_ITEM_LEN * n));
}

void vornelClrUnlockRecord(void) {
  reply_status(CMD_VN_CLR_RECORD, clearUnlockRecord() == 0 ? VN_OK : VN_FAIL);
}

void vornelGetFrozenID(void) {
  u8 ids[FINGER_NUM];
  int count = 0;
  for (u8 id = 0; id < FINGER_NUM; id++)
    if (isFpFrozen(id)) ids[count++] = id;
  // First block: status, count, then up to five ids as 16-bit values. Each further block: the next
  // seven ids in bytes 0, 2, ... 12, each followed by a zero byte; no id is sent twice.
  u8 data[VN_DATA_LENGTH] = {VN_OK, 0, static_cast<u8>(count)};
  int next = 0;
  for (; next < count && next < kFirstFrozenIds; next++) data[4 + 2 * next] = ids[next];
  reply(CMD_VN_GET_FROZEN, data);
  while (next < count) {
    u8 more[VN_DATA_LENGTH] = {};
    for (int i = 0; i < kMoreFrozenIds && next < count; i++) more[2 * i] = ids[next++];
    reply(CMD_VN_GET_FROZEN_2, more);
  }
}

void vornelAuthCallback(MatchResult state, s16 fid, s16 levl) {
  if (state == MATCH_SUCCESS) {
    if (isFpFrozen(static_cast<u16>(fid))) {
      QVLOGD("fp %d is frozen", fid);
      app_notify(MSG_FP_MATCH_FROZEN);
    } else {
      app_notify(MSG_FP_MATCH_SUCC);
      storeUnlockRecord(static_cast<u16>(fid));
    }
    const u8 data[VN_DATA_LENGTH] = {VN_OK, static_cast<u8>(static_cast<u16>(fid) >> 8), static_cast<u8>(fid),
                                     static_cast<u8>(static_cast<u16>(levl) >> 8), static_cast<u8>(levl)};
    reply(CMD_VN_FP_AUTHENTICATE, data);
  } else if (state == MATCH_FAIL) {
    app_notify(MSG_FP_MATCH_FAIL);
    reply_status(CMD_VN_FP_AUTHENTICATE, VN_FAIL);
  }
}

}  // extern "C"
