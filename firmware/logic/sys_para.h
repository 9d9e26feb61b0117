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
  U32 flag;
  U32 en_passwd;  // non-zero: the password gate is active
  U32 secur_level;
  U32 pkt_size;  // 0..3: Frame_Data_Size 32, 64, 128, 256
  U32 baudrate;  // multiplier of 9600 bit/s
  U32 device_add;
  U32 pwd;
  U8 version[8];
  U32 en_dul_enroll;
  U32 index;
  U32 en_debug_print;
  U32 protocol;
  U32 crc;  // over the PARA_CRC_LEN bytes before it
} _SysParaTag;

extern _SysParaTag Sys_ParaTag;
extern U32 Gl_Password;      // 1 after a successful password verification
extern U8 Baud_Rate;         // baud multiplier in force
extern U16 Frame_Data_Size;  // LEN of a full data packet
extern U32 Protocol;         // host protocol in force
extern U8 Device_Ready_Flag;
extern U8 Index_Tab[4][32];
// CRC8Table, the store's CRC-8 table, lives with the frame checksum in frame_pack.h.

// Loads the record; one that fails its check is replaced by the defaults, stored, and flagged in
// Device_Ready_Flag. Derives Baud_Rate, Frame_Data_Size and Protocol from it.
void SysParaInit(void);
// Stores LEN bytes of RECORD (the whole record) with a fresh check value.
void WriteParaTab(void* record, U32 len);
// Reloads LEN bytes of RECORD from storage.
void ReadParaTab(void* record, U32 len);
void readBurnCodeTime(U8* buffer, U32 len);
// Frame_Data_Size for packet-size number 0..3.
U16 sysParaFrameDataSize(U32 pkt_size);
// CRC-32 (IEEE, reflected) of LEN bytes: the record's check value.
U32 sysParaCrc32(const void* data, U32 len);

#ifdef __cplusplus
}
#endif
