// Protocol A: the block codec, the command table and the module's start-up.
#include "vornel_fsm.h"

#include <string.h>

#include "big_endian.h"
#include "board_property.h"
#include "platform.h"
#include "qvlog.h"
#include "record_copy.h"
#include "vornel_cmds.h"
#include "vornel_guard.h"
#include "vornel_identity.h"

namespace {
constexpr u8 kProductCode[2] = {0x48, 0x53};
constexpr u8 kProductId[2] = {0x5A, 0x5A};
constexpr u8 kVerId[2] = {0x17, 0x0C};
constexpr record_place_t kKeyPlace = {VN_USER_DATA_FLASH_ADDR, VN_KEY_RECORD_COPY_ADDR, sizeof(vornelPrivateZone)};

struct Command {
  u16 code;
  void (*handler)(void);  // null: acknowledged only
  bool token;       // the handler runs only with the connection's token
};

// Every accepted code; anything else is not even acknowledged.
constexpr Command kCommands[] = {
    {CMD_VN_QUERY_DBG, nullptr, false},
    {CMD_VN_OPEN_DBG, nullptr, false},
    {CMD_VN_CLOSE_DBG, nullptr, false},
    {CMD_VN_INTERACT_DBG, nullptr, false},
    // The write takes the connection's token like every other change, so a recorded block cannot
    // be replayed in a later connection; the read stays open.
    {CMD_VN_WR_FACTORY_CFG, vornelWRFactoryCfg, true},
    {CMD_VN_RD_FACTORY_CFG, vornelRDFactoryCfg, false},
    {CMD_VN_WR_USER_DATA, nullptr, false},
    {CMD_VN_RD_USER_DATA, nullptr, false},
    {CMD_VN_WR_TOKEN, vornelGetToken, false},
    {CMD_VN_SET_DATE, vornelSetDate, true},
    {CMD_VN_GET_DATE, vornelGetDate, true},
    {CMD_VN_GET_BAT, vornelGetBattery, true},
    {CMD_VN_MOD_BT_NAME, vornelModBtName, true},
    {CMD_VN_MOD_AES_SKEY_L, vornelModAESKey, true},
    {CMD_VN_MOD_AES_SKEY_H, vornelModAESKey, true},
    {CMD_VN_MOD_UNLOCK_PWD_O, vornelModPwd, true},
    {CMD_VN_MOD_UNLOCK_PWD_N, vornelModPwd, true},
    {CMD_VN_UNLOCK, vornelUnlock, true},
    {CMD_VN_LOCK, vornelLock, true},
    {CMD_VN_LOCK_MUAL, vornelLock, true},
    {CMD_VN_GET_LOCK_STE, vornelGetLockState, true},
    {CMD_VN_SYSTEM_RESET, vornelSystemReset, true},
    {CMD_VN_GET_FINGER_NUM, vornelGetFingerNum, true},
    {CMD_VN_GET_FP_ATTR, vornelGetFpAttr, true},
    {CMD_VN_MOD_FP_ATTR, vornelModFpAttr, true},
    {CMD_VN_FP_ENROLL, vornelEnroll, true},
    {CMD_VN_FP_ENROLL_CANCEL, vornelCancelEnroll, true},
    {CMD_VN_FP_AUTHENTICATE, nullptr, false},
    {CMD_VN_FP_DELETE, vornelFpDelete, true},
    {CMD_VN_FP_CALIBRATE, vornelFpCalibrate, true},
    {CMD_VN_GET_RECORD_NUM, vornelGetUnlockRecordNum, true},
    {CMD_VN_GET_RECORD, vornelGetUnlockRecord, true},
    {CMD_VN_CLR_RECORD, vornelClrUnlockRecord, true},
    {CMD_VN_GET_FROZEN, vornelGetFrozenID, true},
};

u8 vornelfsmFrameCheck(const u8*, u8 len) { return len == VN_FRAME_LENGTH ? 0 : VN_FRAME_LENGTH_ERR; }

u8 vornelFsmGetFrame(const u8* frame, u8 len) {
  if (vornelfsmFrameCheck(frame, len) != 0) {
    QVLOGE("chk frame failed");
    return 0;
  }
  u8 plain[VN_FRAME_LENGTH];
  AES128_ECB_decrypt(frame, vornel_ctx.aes_skey, plain);
  memcpy(vornel_Recv_Buff, plain, sizeof plain);
  return 1;
}

void vornelExecFunc(u16 cmd) {
  QVLOGD("exec cmd 0x%x", cmd);
  for (const Command& c : kCommands) {
    if (c.code != cmd) continue;
    sendCommAck(static_cast<VornelCmd>(cmd));
    if (!c.handler) return;
    if (c.token && vornelCheckToken() != 0) {
      QVLOGE("token error");
      return;
    }
    c.handler();
    return;
  }
  QVLOGD("no such cmd");
}

}  // namespace

extern "C" {

vornelPrivateZone vornel_ctx;
// A request block as decrypted: its code (bytes 0-1), its data from byte 2 and, for the commands
// that need one, the connection's token in bytes 12-15. A reply block: the response code (CMD_RES
// of the request's) and VN_DATA_LENGTH data bytes, zero-padded; an accepted request is first
// acknowledged by CMD_VN_COMM with its code. The numbers in either are big-endian.
u8 vornel_Recv_Buff[VN_FRAME_LENGTH];
u8 vornel_Send_Buff[VN_FRAME_LENGTH];
// The advertising data: the flags, then the maker's data (length 0x0D, type 0xFF) that start-up
// fills in: product code, the device address (bytes reversed), product id and version.
u8 vn_adv_frame[VN_BT_ADV_LEN] = {0x02, 0x01, 0x04, 0x0D, 0xFF};
// The device address, derived from the key (vornel_identity.h).
u8 cust_addr[6];

u16 vornelRequestCode(void) {
  return be16(vornel_Recv_Buff + VN_FRAME_PID_HIGH);
}

void vornelFsmInit(void) {
  // The key record first: the device address is the key's.
  // A record without a copy (written by the production line) is taken as it lies.
  record_load(&kKeyPlace, &vornel_ctx, nullptr);
  if (vornel_ctx.saved != DATA_VFY_KEY) {
    QVLOGD("get default key len %d", static_cast<int>(sizeof vornel_ctx));
    memcpy(vornel_ctx.aes_skey, vornel_aes_skey, AES_KEY_LEN);
    memcpy(vornel_ctx.g_pwd, vornel_pwd, VN_PWD_LEN);
    vornel_ctx.saved = DATA_VFY_KEY;
    storeKeyData();
  } else {
    QVLOGD("load key from flash");
  }
  vornel_address_of_key(vornel_ctx.aes_skey, cust_addr);

  platform_bluetooth_set_context(cust_addr);
  memcpy(vn_adv_frame + 5, kProductCode, 2);
  for (int i = 0; i < 6; i++) vn_adv_frame[7 + i] = cust_addr[5 - i];
  memcpy(vn_adv_frame + 13, kProductId, 2);
  memcpy(vn_adv_frame + 15, kVerId, 2);
  platform_bluetooth_set_adv_data(vn_adv_frame, VN_BT_ADV_LEN);
  u8 name_len = 0;
  while (name_len < BLE_NAME_LENGTH && bsp_ctx.bt_adv_name[name_len]) name_len++;
  platform_bluetooth_set_ble_name(bsp_ctx.bt_adv_name, name_len);
  vornelPwdGuardInit();
}

void vornelFsmTask(const u8* frame, u8 len) {
  if (!frame || !vornelFsmGetFrame(frame, len)) return;
  const u16 cmd = vornelRequestCode();
  QVLOGD("fetch command: 0x%x", cmd);
  vornelExecFunc(cmd);
}

u8 vornelCheckToken(void) {
  u32 token = 0;
  if (platform_bluetooth_get_token(&token) == 0 || token == 0) {
    QVLOGE("get token fail");
    return VN_CHK_TOKEN_ERR;
  }
  const u8* t = vornel_Recv_Buff + 12;
  const u32 received = be32(t);
  if (received != token) {
    QVLOGE("chk token fail");
    return VN_CHK_TOKEN_ERR;
  }
  return 0;
}

void sendCommAck(VornelCmd cmd) {
  u8 data[VN_DATA_LENGTH] = {static_cast<u8>(cmd >> 8), static_cast<u8>(cmd)};
  vornelFsmSendFrame(CMD_VN_COMM, sizeof data, data);
}

u16 vornelkFrameSetPack(u16 _data_len, const u8* _data_buf, VornelCmd _type, u8* _send_buff) {
  if (!_data_buf || !_send_buff) {
    QVLOGE("end, send or data buff is null");
    return 0;
  }
  if (_data_len > VN_DATA_LENGTH) _data_len = VN_DATA_LENGTH;
  u8 plain[VN_FRAME_LENGTH] = {};
  const u16 res = static_cast<u16>(CMD_RES(static_cast<u16>(_type)));
  plain[0] = static_cast<u8>(res >> 8);
  plain[1] = static_cast<u8>(res);
  memcpy(plain + 2, _data_buf, _data_len);
  memset(_send_buff, 0, VN_FRAME_LENGTH);
  AES128_ECB_encrypt(plain, vornel_ctx.aes_skey, _send_buff);
  return _data_len;
}

void vornelFsmSendFrame(VornelCmd _ack, u16 _data_len, const u8* _data_buf) {
  if (!_data_buf) return;
  if (vornelkFrameSetPack(_data_len, _data_buf, _ack, vornel_Send_Buff) > 0)
    platform_bluetooth_send_notification(vornel_Send_Buff, VN_FRAME_LENGTH);
}

void storeKeyData(void) {
  record_write(&kKeyPlace, &vornel_ctx);
  platform_filesystem_read(VN_USER_DATA_FLASH_ADDR, &vornel_ctx, sizeof vornel_ctx);
}

void vornelGetToken(void) {
  u8 data[VN_DATA_LENGTH] = {};
  u32 token = 0;
  if (platform_bluetooth_get_token(&token) == 0 || token == 0) {
    QVLOGE("get token fail");
    data[0] = VN_FAIL;
  } else {
    put_be32(data, token);
    memcpy(data + 4, kProductId, 2);
    memcpy(data + 6, kVerId, 2);
    data[8] = static_cast<u8>(platform_battery_get_value());
  }
  vornelFsmSendFrame(CMD_VN_WR_TOKEN, sizeof data, data);
}

}  // extern "C"
