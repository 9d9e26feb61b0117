// Protocol A on BLE: every message is one 16-byte block under AES-128 ECB with the device key.
// Requests carry the connection token; each accepted request is acknowledged before its handler
// runs. Also the module's start-up (address, advertising data, name, key record).
#pragma once
#include "aes128.h"
#include "flash_map.h"
#include "lock_types.h"

#define VN_FRAME_LENGTH 16
#define VN_FRAME_PID_HIGH 0
#define VN_FRAME_PID_LOW 1
#define VN_DATA_LENGTH 14  // reply data bytes after the response code

#define VN_PWD_LEN 6
#define VN_BT_ADV_LEN 17
#define VN_NAME_MAX 9  // name bytes 3 to 11 of a rename request; the token follows
#define VN_USER_DATA_FLASH_ADDR VN_KEY_RECORD_ADDR
#define VN_KEY_RECORD_LEN 24
#ifndef DATA_VFY_KEY
#define DATA_VFY_KEY 0xA55Au
#endif

#define VN_OK 0x00
#define VN_PWD_ERR 0x01
#define VN_FAIL 0x02
#define VN_FRAME_LENGTH_ERR 0x3d
#define VN_CHK_TOKEN_ERR 0x3e

// High byte becomes 0xFF minus the command's high byte; the low byte stays.
#define CMD_RES(cmd) ((0xff00u - ((cmd) & 0xff00u)) + ((cmd) & 0xffu))

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : u16 {
  CMD_VN_QUERY_DBG = 0x0000,
  CMD_VN_OPEN_DBG = 0x0001,
  CMD_VN_CLOSE_DBG = 0x0002,
  CMD_VN_INTERACT_DBG = 0x0003,
  CMD_VN_WR_FACTORY_CFG = 0x0100,
  CMD_VN_RD_FACTORY_CFG = 0x0101,
  CMD_VN_WR_USER_DATA = 0x0200,
  CMD_VN_RD_USER_DATA = 0x0201,
  CMD_VN_WR_TOKEN = 0x0300,
  CMD_VN_SET_DATE = 0x1000,
  CMD_VN_GET_DATE = 0x1001,
  CMD_VN_GET_BAT = 0x1100,
  CMD_VN_MOD_BT_NAME = 0x1200,
  CMD_VN_MOD_AES_SKEY_L = 0x1300,
  CMD_VN_MOD_AES_SKEY_H = 0x1301,
  CMD_VN_MOD_UNLOCK_PWD_O = 0x1400,
  CMD_VN_MOD_UNLOCK_PWD_N = 0x1401,
  CMD_VN_UNLOCK = 0x2000,
  CMD_VN_LOCK = 0x2001,
  CMD_VN_LOCK_MUAL = 0x2002,
  CMD_VN_GET_LOCK_STE = 0x2003,
  CMD_VN_SYSTEM_RESET = 0x2100,
  CMD_VN_GET_FINGER_NUM = 0x3000,
  CMD_VN_GET_FP_ATTR = 0x3001,
  CMD_VN_MOD_FP_ATTR = 0x3002,
  CMD_VN_FP_ENROLL = 0x3003,
  CMD_VN_FP_ENROLL_CANCEL = 0x3004,
  CMD_VN_FP_AUTHENTICATE = 0x3005,
  CMD_VN_FP_DELETE = 0x3006,
  CMD_VN_FP_CALIBRATE = 0x3007,
  CMD_VN_GET_RECORD_NUM = 0x6000,
  CMD_VN_GET_RECORD = 0x6001,
  CMD_VN_GET_RECORD_2 = 0x6002,
  CMD_VN_CLR_RECORD = 0x6003,
  CMD_VN_GET_FROZEN = 0x6004,
  CMD_VN_GET_FROZEN_2 = 0x6005,
  CMD_VN_COMM = 0x7F00,
} VornelCmd;

// The key record, in RAM and at VN_USER_DATA_FLASH_ADDR (little-endian, as it lies in memory).
typedef struct {
  u8 aes_skey[AES_KEY_LEN];
  s8 g_pwd[VN_PWD_LEN];
  u16 saved;  // DATA_VFY_KEY once initialised
} vornelPrivateZone;

extern vornelPrivateZone vornel_ctx;
extern u8 vornel_Recv_Buff[VN_FRAME_LENGTH];  // the last accepted request, decrypted
extern u8 vornel_Send_Buff[VN_FRAME_LENGTH];  // the reply being sent, encrypted
extern u8 vn_adv_frame[VN_BT_ADV_LEN];
extern u8 cust_addr[6];  // the device address, from the key record at start-up

// The build's provisioning settings (generated from the provisioning file at configure time);
// they seed a blank key record.
extern const u8 vornel_aes_skey[AES_KEY_LEN];
extern const s8 vornel_pwd[VN_PWD_LEN];

void vornelFsmInit(void);
void vornelFsmTask(const u8* frame, u8 len);

// 0, or VN_CHK_TOKEN_ERR when the platform has no token or the request's differs.
u8 vornelCheckToken(void);
void sendCommAck(VornelCmd cmd);
// Builds the plain reply (code, then LEN data bytes, zero-filled) and encrypts it into SEND_BUFF;
// LEN, or 0 when a buffer is missing.
u16 vornelkFrameSetPack(u16 _data_len, const u8* _data_buf, VornelCmd _type, u8* _send_buff);
// One reply block as one notification, under the key in force now.
void vornelFsmSendFrame(VornelCmd _ack, u16 _data_len, const u8* _data_buf);
// Writes vornel_ctx to flash and reads it back, so RAM shows what flash holds.
void storeKeyData(void);
void vornelGetToken(void);

// The command code of the request in vornel_Recv_Buff.
u16 vornelRequestCode(void);

#ifdef __cplusplus
}
static_assert(sizeof(vornelPrivateZone) == VN_KEY_RECORD_LEN);
#endif
