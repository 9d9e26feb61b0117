// Protocol B: the frame codec, the package assembly and the command table.
#include "zembra_fsm.h"

#include <string.h>

#include "big_endian.h"
#include "fp_workflow.h"
#include "platform.h"
#include "qvlog.h"
#include "zembra_cmds.h"

namespace {
// A handler takes no arguments: it reads its input through zembraPackage and sends its own reply.
struct Command {
  u16 code;
  void (*handler)(void);
};

constexpr Command kCommands[] = {
    {CMD_ZB_UNLOCK, zembraFsmUnlock},
    {CMD_ZB_MOTOR_RUN, zembraFsmMotorRun},
    {CMD_ZB_FACTORY_RESET, zembraFsmFactoryReset},
    {CMD_ZB_ENROLL, zembraFsmEnroll},
    {CMD_ZB_DELET, zembraFsmDelete},
    {CMD_ZB_SET_DATE, zembraFsmSetDate},
    {CMD_ZB_DEL_UNLOCK_RECORD, zembraFsmDelUnlockRecord},
    {CMD_ZB_MOD_BLE_NAME, zembraFsmModBleName},
    {CMD_ZB_FP_MANAGE, zembraFsmFpManage},
    {CMD_ZB_GET_DATE, zembraFsmGetDate},
    {CMD_ZB_GET_ENROLLED_FP_NUM, zembraFsmEnumerateFp},
    {CMD_ZB_GET_UNLOCK_RECORD, zembraFsmGetUnlockRecord},
    {CMD_ZB_GET_BATTERY, zembraFsmGetBattery},
    {CMD_ZB_GET_BLE_ADDR, zembraFsmGetBleAddr},
    {CMD_ZB_GET_BLE_RSSI, zembraFsmGetBleRSSI},
    {CMD_ZB_GET_VENDOR_ID, zembraFsmGetVendorID},
    {CMD_ZB_GET_DEVICE_MODEL, zembraFsmGetDeviceModel},
    {CMD_ZB_GET_SW_VER, zembraFsmGetSWVer},
    {CMD_ZB_GET_BLE_NAME, zembraFsmGetBleName},
    {CMD_ZB_GET_FP_MIN_ID, zembraFsmGetMinFpID},
};

// Running total of the package being assembled, kept between frames; it returns to zero on
// completion, on overflow and at init.
u8 all_data_len;

// Adds the bytes from the count field up to, but not including, the sum field, modulo 256: 0xF0 +
// 0x20 gives 0x10. Received and sent frames share it.
u8 frame_sum(const u8* f) {
  u8 sum = 0;
  for (int i = ZB_FRAME_COUNT_POS; i < ZB_FRAME_SUM_POS; i++) sum = static_cast<u8>(sum + f[i]);
  return sum;
}

// The header fields bound where the data goes: at most 12 bytes per frame, sequence 1 to the
// count, at most 16 frames.
bool frame_fields_valid(const u8* f) {
  const u8 count = f[ZB_FRAME_COUNT_POS], seq = f[ZB_FRAME_SEQ_POS], len = f[ZB_FRAME_DATA_LEN_POS];
  return count >= 1 && count <= ZB_MAX_FRAMES && seq >= 1 && seq <= count && len <= FRAME_DATA_MAX_LEN;
}

}  // namespace

extern "C" {

u8 zembra_Recv_Buff[ZB_FRAME_LENGTH];
// Byte 0 is the length of the last completed package; data starts at byte 1. Frames are assembled
// in place, so a handler must take what it needs before the next frame is processed.
u8 frameData_Buff[1 + 320];
u8 zembra_Send_Buff[ZB_MAX_FRAMES * ZB_FRAME_LENGTH];

const u8* zembraPackage(void) { return frameData_Buff + 1; }
u8 zembraPackageLength(void) { return frameData_Buff[0]; }

void zembrafsmInit(void) {
  g_fsm_state = STATE_IDLE;
  all_data_len = 0;
  zembraCmdsInit();
}

u8 checkSum(const u8* check_buff) {
  const u8 sum = frame_sum(check_buff);
  QVLOGD("chk_sum = 0x%x, pos = 0x%x", sum, check_buff[ZB_FRAME_SUM_POS]);
  return sum == check_buff[ZB_FRAME_SUM_POS] ? 1 : 0;
}

// The length argument is ignored, so the caller must supply a full ZB_FRAME_LENGTH bytes. The
// start word is checked before the copy, so unrelated data leaves zembra_Recv_Buff as it was.
s32 zembraFsmGetFrame(const u8* frame, u8) {
  if (be16(frame) != ZB_FRAME_START) return 0;
  memcpy(zembra_Recv_Buff, frame, ZB_FRAME_LENGTH);
  if (!checkSum(zembra_Recv_Buff)) {
    QVLOGE("chk sum failed");
    return 0;
  }
  return 1;
}

// Returns 1 only when the frame completes a package. Position comes from the sequence number,
// length from the running total: frames of 12, 12 and 6 bytes land at buffer bytes 1, 13 and 25
// and give length 30. Frames before the last must therefore be full, or the data has gaps.
u8 fetchDataFromFrame(void) {
  const u8* f = zembra_Recv_Buff;
  if (!frame_fields_valid(f)) {
    QVLOGE("bad frame header");
    return 0;
  }
  const u8 len = f[ZB_FRAME_DATA_LEN_POS];
  if (all_data_len + len > ZB_PACKAGE_LIMIT) {
    QVLOGE("package too long");
    all_data_len = 0;
    return 0;
  }
  all_data_len = static_cast<u8>(all_data_len + len);
  memcpy(frameData_Buff + 1 + (f[ZB_FRAME_SEQ_POS] - 1) * FRAME_DATA_MAX_LEN, f + ZB_FRAME_DATA_STA_POS, len);
  if (f[ZB_FRAME_SEQ_POS] != f[ZB_FRAME_COUNT_POS]) return 0;
  frameData_Buff[0] = all_data_len;
  all_data_len = 0;
  return 1;
}

void zembraFsmTask(const u8* frame) {
  if (!frame || !zembraFsmGetFrame(frame, 0)) return;
  const u16 cmd = be16(zembra_Recv_Buff + ZB_FRAME_PID_HIGH);
  QVLOGD("fetch command: 0x%x, data length:%d", cmd, zembra_Recv_Buff[ZB_FRAME_DATA_LEN_POS]);
  if (fetchDataFromFrame()) zembraExcFunc(cmd);
}

// A code that is not in the table is dropped without a reply.
void zembraExcFunc(u16 cmd) {
  for (const Command& c : kCommands) {
    if (c.code == cmd) {
      c.handler();
      return;
    }
  }
}

// Data beyond ZB_PACKAGE_LIMIT is cut off. 25 bytes round up to (25 + 11) / 12 = 3 frames carrying
// 12, 12 and 1; no data still gives one frame, with length 0, so that a reply goes out. Returns
// the bytes to send, or 0 when a buffer is missing.
u16 zembraFrameSetPack(u16 _data_len, const u8* _data_buf, ZembraCmdRes _type, u8* _send_buff) {
  if (!_data_buf || !_send_buff) {
    QVLOGE("end, send or data buff is null");
    return 0;
  }
  if (_data_len > ZB_PACKAGE_LIMIT) _data_len = ZB_PACKAGE_LIMIT;
  const u16 count = _data_len ? static_cast<u16>((_data_len + FRAME_DATA_MAX_LEN - 1) / FRAME_DATA_MAX_LEN) : u16{1};
  memset(_send_buff, 0, ZB_MAX_FRAMES * ZB_FRAME_LENGTH);
  for (u16 i = 0; i < count; i++) {
    u8* f = _send_buff + ZB_FRAME_LENGTH * i;
    const u16 off = static_cast<u16>(FRAME_DATA_MAX_LEN * i);
    const u8 len = static_cast<u8>(i + 1 < count ? FRAME_DATA_MAX_LEN : _data_len - off);
    put_be16(f, ZB_FRAME_START);
    f[ZB_FRAME_COUNT_POS] = static_cast<u8>(count);
    f[ZB_FRAME_SEQ_POS] = static_cast<u8>(i + 1);
    put_be16(f + ZB_FRAME_PID_HIGH, _type);
    f[ZB_FRAME_DATA_LEN_POS] = len;
    memcpy(f + ZB_FRAME_DATA_STA_POS, _data_buf + off, len);
    // Computed last, since it covers bytes filled in above.
    f[ZB_FRAME_SUM_POS] = frame_sum(f);
  }
  return static_cast<u16>(ZB_FRAME_LENGTH * count);
}

void zembraFsmSendFrame(ZembraCmdRes _ack, u16 _data_len, const u8* _data_buf) {
  if (!_data_buf) return;
  const u16 n = zembraFrameSetPack(_data_len, _data_buf, _ack, zembra_Send_Buff);
  // Each frame goes out as its own notification, in sequence order.
  for (u16 off = 0; off < n; off = static_cast<u16>(off + ZB_FRAME_LENGTH))
    platform_bluetooth_send_notification(zembra_Send_Buff + off, ZB_FRAME_LENGTH);
}

}  // extern "C"
