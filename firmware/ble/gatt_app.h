// The GATT application served by the radio kit: GAP, Device Information and the serial service
// whose receive characteristic the phone writes and whose transmit characteristic the lock
// notifies. The kit discovers, reads and writes through the entry points below.
#pragma once
#include "lock_types.h"

#define ATT_CHAR_PROP_RD 0x02
#define ATT_CHAR_PROP_W_NORSP 0x04
#define ATT_CHAR_PROP_W 0x08
#define ATT_CHAR_PROP_NTF 0x10
#define ATT_CHAR_PROP_IND 0x20

#define GATT_PRIMARY_SERVICE_UUID 0x2800
#define TYPE_INC 0x2802
#define TYPE_CHAR 0x2803
#define TYPE_INFO 0x2901
#define TYPE_CFG 0x2902
#define TYPE_xRpRef 0x2907
#define TYPE_RpRef 0x2908

#define UUID16_FORMAT 0xFF
#define DEVICE_BLE_NAME_LENGTH 24
#define DEVICE_INFO_SIZE 25

// Fixed handles of the table.
#define GATT_HD_DEVICE_NAME 0x0004
#define GATT_HD_MANUFACTURER 0x0009
#define GATT_HD_FIRMWARE 0x000B
#define GATT_HD_SOFTWARE 0x000F
#define GATT_HD_TX 0x0012
#define GATT_HD_TX_CFG 0x0013
#define GATT_HD_RX 0x0015
#define GATT_HD_FOURTH 0x0018
#define GATT_HD_FOURTH_INFO 0x0019

// Link security an attribute asks for (answered to the kit by GetAttSecurity).
#define ATT_SEC_ENC_READ 0x01   // reads need an encrypted link
#define ATT_SEC_ENC_WRITE 0x02  // writes need an encrypted link

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  u16 type16;           // TYPE_CHAR for a declaration, TYPE_CFG or TYPE_INFO for a descriptor
  u16 handle_rec;       // handle of the declaration or descriptor
  u8 characterInfo[5];  // declaration: properties, value handle (LE), UUID16 (LE); descriptor: access byte
  u8 uuid128_idx;       // row of AttUuid128List, UUID16_FORMAT for a 16-bit UUID
} BLE_CHAR;

typedef struct {
  u8 uuid128[16];  // least significant byte first
} BLE_UUID128;

extern const BLE_CHAR AttCharList[];
extern const BLE_UUID128 AttUuid128List[];
extern u16 cur_notifyhandle;
extern u8 DeviceInfo[DEVICE_INFO_SIZE];
extern u8 gConnectedFlag;

// Called by the kit.
void att_server_rdByGrType(u8 pdu_type, u8 attOpcode, u16 st_hd, u16 end_hd, u16 att_type);
void server_rd_rsp(u8 attOpcode, u16 attHandle, u8 pdu_type);
void ser_write_rsp(u8 pdu_type, u8 attOpcode, u16 att_hd, u8* attValue, u8 valueLen_w);
void server_blob_rd_rsp(u8 attOpcode, u16 attHandle, u8 dataHdrP, u16 offset);
void ser_prepare_write(u16 handle, u8* attValue, u16 attValueLen, u16 att_offset);
void ser_execute_write(void);
void gatt_user_send_notify_data_callback(void);
void ConnectStausUpdate(u8 IsConnectedFlag);
u8 GetConnectedStatus(void);
u8 GetPrimaryServiceHandle(u16 hd_start, u16 hd_end, u16 uuid16, u16* hd_start_r, u16* hd_end_r);
u8 GetCharListDim(void);
u8* getDeviceInfoData(u8* len);
void updateDeviceInfoData(u8* name, u8 len);
u8* getsoftwareversion(void);
unsigned char aes_encrypt_HW(unsigned char* _data, unsigned char* _key);

// Link security. The kit asks GetAttSecurity before it passes on a read or write and refuses it
// with Insufficient Encryption on a clear link; it asks IsPairingAllowed when a central that
// holds no bond asks to pair. A protocol sets both at its start-up; by default every attribute
// is open and pairing is allowed.
typedef u8 (*gatt_pairing_policy)(void);
void gatt_set_att_security(u16 handle, u8 flags);
void gatt_set_pairing_policy(gatt_pairing_policy allow);
u8 GetAttSecurity(u16 handle);
u8 IsPairingAllowed(void);

#ifdef __cplusplus
}
#endif
