// The system parameter store: the host protocol's persistent parameter record (address,
// password, packet size, baud multiplier, protocol, version), the values derived from it in RAM,
// the burn-time area and the frame checksum table.
#pragma once
#include "flash_map.h"
#include "frame_pack.h"
#include "lock_types.h"

// The burn-time area follows the 148 KiB code area; the record (SYS_PARA_ADDR) follows it.
#define CODE_SIZE (148u * 1024u)
#define BURN_CODE_TIME_ADDR SYS_PARA_BURN_ADDR
#define SYS_BRUN_CODE_TIME_SIZE 512u
#define SYS_PARA_SIZE 56u
#define PARA_CRC_LEN (SYS_PARA_SIZE - 4u)

#define PROTOCOL_QUORVEX 0x01
#define PROTOCOL_QUORVEX_COMPATIBLE_PELSAR 0x02
#define PROTOCOL_QUORVEX_COMPATIBLE_ORVI 0x03
#define PROTOCOL_QUORVEX_COMPATIBLE_ZEMBRA 0x04
#define PROTOCOL PROTOCOL_QUORVEX

#define DEVICE_READY_SYS_PARA_CRC_FAILE 0x01
#define DEVICE_READY_SENSOR_CRC_FAILE 0x02
#define DEVICE_READY_SENSOR_BREAKDOWN 0x04

// Defaults of a fresh record.
#define SYS_PARA_DEFAULT_ADDR 0xFFFFFFFFu
#define SYS_PARA_DEFAULT_PKT_SIZE 2u  // Frame_Data_Size 128
#define SYS_PARA_DEFAULT_BAUD 6u      // 57600 bit/s
#define BAUD_UNIT 9600u
// Baud multipliers a host can reach: 9600 to 115200 bit/s.
#define SYS_PARA_BAUD_MIN 1u
#define SYS_PARA_BAUD_MAX 12u
#define VERSION_NUM {1, 8, 1, 1, 1, 2, 0, 1}

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  u32 flag;
  u32 en_passwd;  // non-zero: the password gate is active
  u32 secur_level;
  u32 pkt_size;  // 0..3: Frame_Data_Size 32, 64, 128, 256
  u32 baudrate;  // multiplier of 9600 bit/s
  u32 device_add;
  u32 pwd;
  u8 version[8];
  u32 en_dul_enroll;
  u32 index;
  u32 en_debug_print;
  u32 protocol;
  u32 crc;  // over the PARA_CRC_LEN bytes before it
} _SysParaTag;

extern _SysParaTag Sys_ParaTag;
extern u32 Gl_Password;      // 1 after a successful password verification
extern u8 Baud_Rate;         // baud multiplier in force
extern u16 Frame_Data_Size;  // LEN of a full data packet
extern u32 Protocol;         // host protocol in force
extern u8 Device_Ready_Flag;
extern u8 Index_Tab[4][32];
// CRC8Table, the store's CRC-8 table, lives with the frame checksum in frame_pack.h.

// Loads the record; one that fails its check is replaced by the defaults, stored, and flagged in
// Device_Ready_Flag. Derives Baud_Rate, Frame_Data_Size and Protocol from it.
void SysParaInit(void);
// Stores LEN bytes of RECORD (the whole record) with a fresh check value.
void WriteParaTab(void* record, u32 len);
// Reloads LEN bytes of RECORD from storage.
void ReadParaTab(void* record, u32 len);
void readBurnCodeTime(u8* buffer, u32 len);
// Frame_Data_Size for packet-size number 0..3.
u16 sysParaFrameDataSize(u32 pkt_size);
// CRC-32 (IEEE, reflected) of LEN bytes: the record's check value.
u32 sysParaCrc32(const void* data, u32 len);

#ifdef __cplusplus
}
#endif
