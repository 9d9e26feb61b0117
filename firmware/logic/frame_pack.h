// Layout of a host-protocol frame, its checksum and building one: plain functions on buffers
// with no module state, shared by the firmware and host tools.
#pragma once
#include "lock_types.h"

#include "host_frame_layout.h"

#define FRAME_BUFF_SIZE 512

#define PID_COMMAND 0x01
#define PID_DATA 0x02
#define PID_ACK 0x07
#define PID_LAST_DATA 0x08
#define PID_DATA_ACK 0x09
#define PID_DEBUG_PRINT 0x0a

#define DEBUG_PRINT_PAYLOAD_LEN 254
#define DEBUG_PRINT_TEXT_MAX 252

#ifdef __cplusplus
extern "C" {
#endif

// CRC-8, polynomial 0x07, not reflected, as a table; the update from 0 over "123456789" is 0xF4.
extern const u8 CRC8Table[256];
u8 fsmCRC(const u8* dat, u32 len);
// Builds a frame with PID _TYPE, address ADDR and _DATA_LEN payload bytes into _SEND_BUFF (at
// least _DATA_LEN + 10 bytes); returns its length, or 0 for a null pointer.
u16 frameSetPackTmp(u16 _data_len, const u8* _data_buf, u8 _type, u8* _send_buff, u32 addr);

#ifdef __cplusplus
}
#endif
