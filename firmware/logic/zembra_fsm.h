// Protocol B on BLE: 20-byte clear frames with a start marker and an additive checksum; a package
// of up to 16 frames carries one request or reply. Replies leave as one notification per frame.
#pragma once
#include "flash_map.h"
#include "lock_types.h"

#define ZB_FRAME_LENGTH 20
#define ZB_FRAME_START 0xAA55u
#define ZB_FRAME_COUNT_POS 0x02
#define ZB_FRAME_SEQ_POS 0x03
#define ZB_FRAME_PID_HIGH 0x04
#define ZB_FRAME_PID_LOW 0x05
#define ZB_FRAME_DATA_LEN_POS 0x06
#define ZB_FRAME_DATA_STA_POS 0x07
#define ZB_FRAME_SUM_POS 19
#define FRAME_DATA_MAX_LEN 12
#define ZB_MAX_FRAMES 16
#define PACKAGE_DATA_MAX_LEN 240
#define ZB_PACKAGE_LIMIT (ZB_MAX_FRAMES * FRAME_DATA_MAX_LEN)  // 192: what the buffers hold
#define ZB_RES_OFFSET 0x80

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : u16 {
  CMD_ZB_UNLOCK = 0x0101,
  CMD_ZB_MOTOR_RUN = 0x0102,
  CMD_ZB_FACTORY_RESET = 0x0103,
  CMD_ZB_ENROLL = 0x0201,
  CMD_ZB_DELET = 0x0202,
  CMD_ZB_SET_DATE = 0x0203,
  CMD_ZB_DEL_UNLOCK_RECORD = 0x0204,
  CMD_ZB_MOD_BLE_NAME = 0x0205,
  CMD_ZB_FP_MANAGE = 0x0206,
  CMD_ZB_GET_DATE = 0x0301,
  CMD_ZB_GET_ENROLLED_FP_NUM = 0x0302,
  CMD_ZB_GET_UNLOCK_RECORD = 0x0303,
  CMD_ZB_GET_BATTERY = 0x0304,
  CMD_ZB_GET_BLE_ADDR = 0x0305,
  CMD_ZB_GET_BLE_RSSI = 0x0306,
  CMD_ZB_GET_VENDOR_ID = 0x0307,
  CMD_ZB_GET_DEVICE_MODEL = 0x0308,
  CMD_ZB_GET_SW_VER = 0x0309,
  CMD_ZB_GET_BLE_NAME = 0x030A,
  CMD_ZB_GET_FP_MIN_ID = 0x030B,
} ZembraCmd;

typedef u16 ZembraCmdRes;  // a request's code plus ZB_RES_OFFSET

extern u8 zembra_Recv_Buff[ZB_FRAME_LENGTH];
// Byte 0: the package's data length once complete; bytes 1 on: its data.
extern u8 frameData_Buff[1 + 320];
extern u8 zembra_Send_Buff[ZB_MAX_FRAMES * ZB_FRAME_LENGTH];

void zembrafsmInit(void);
void zembraFsmTask(const u8* frame);
s32 zembraFsmGetFrame(const u8* frame, u8 err_flag);
u8 checkSum(const u8* check_buff);
u8 fetchDataFromFrame(void);
void zembraExcFunc(u16 cmd);
// Bytes of frames built (20 per frame), or 0 when a buffer is missing.
u16 zembraFrameSetPack(u16 _data_len, const u8* _data_buf, ZembraCmdRes _type, u8* _send_buff);
void zembraFsmSendFrame(ZembraCmdRes _ack, u16 _data_len, const u8* _data_buf);

// Byte N of the package just completed, and its length.
const u8* zembraPackage(void);
u8 zembraPackageLength(void);

#ifdef __cplusplus
}
#endif
