// Bulk transfers of the host protocol: blocks larger than one frame cut into numbered data
// packets. Upload (the device sends a sensor image, each packet released by the host's
// acknowledgement), download (the host sends a block into an engine buffer, the device
// acknowledges each packet) and the device-initiated transfer (an announced block pushed to the
// host in a blocking loop that reads the acknowledgements from the UART itself).
#pragma once
#include "flash_map.h"
#include "host_link.h"  // fsmUpLoadTask, declared for the board layer
#include "lock_types.h"

#define FSM_SEND_DATA_IMAGE 0x01
#define FSM_SEND_DATA_EFLASH1_DATA 0x02
#define FSM_EFLASH1_READ_START_ADDR HOST_DUMP_BASE_ADDR
#define FSM_EFLASH1_READ_SIZE (CHIP_FLASH_END - HOST_DUMP_BASE_ADDR)  // the rest of the flash
#define UPLOAD_TIMEOUT_US 3000000u
#define UPLOAD_RESEND_MAX 5
#define SEND_DATA_TIMEOUT_US 4000000u
#define SEND_DATA_RESEND_TIMES 10
#define SEND_DATA_ANNOUNCE_LEN 255
#define TRANSFER_NAME_LEN 251

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : u8 { idle = 0, busy = 1, done = 2, running = 3, null = 4 } _Status;

typedef struct {
  u8* upload_buff;  // engine-owned image
  u8 upload_cmd;    // echoed in the final status frames
  s32 upload_len;
  u32 upload_data_offset;  // just past the data of the packet last sent
  u32 nums;                // index of the current packet
  u32 timeout;             // acknowledgement time-out, microseconds
  u16 pos;                 // full packets
  u16 off;                 // data bytes of the short last packet (0: none)
  u16 len;                 // data bytes per full packet
  u16 resend_now_times;
  u16 resend_max_times;
  _Status status;
  u32 start_tick;
  u8 tmp_buff[256];
} _UploadTag;

typedef struct {
  u8* download_buff;  // engine-owned destination
  u32 download_len;
  u32 download_data_offset;
  u32 nums;       // index of the next packet expected
  u32 last_nums;  // index of the packet received before
  u8 is_download_image_value;  // 1 once a complete block arrived
  s8 name[256];
} _DownLoadTag;

typedef struct {
  u8* buff;
  u32 len;
  u8 tmp_buff[256];
  u32 start_tick;
  u32 timeout;
  u8 resend_times;  // time-outs left for the whole block
} _SendDataTag;

void initUploadTag(void);
void initDownLoadTag(void);

// Transfer commands (handlers of the command table).
void fsmUploadImage(void);
void fsmDownImage(void);
void fsmDownData(void);
void fsmReceiveData(void);
void fsmStoreData(void);
void fsmDebugReadAllFlash(void);

// An acknowledgement (or a refused frame) arrived during an upload.
void setUpLoadTaskDoneFlag(void);
// A data packet arrived (the frame is in g_recv_buff).
void fsmDownLoadTask(void);
// 1 when a complete downloaded block is held; the flag is cleared, the block being consumed.
u8 fsmTakeDownloadedBlock(void);

// Pushes LEN bytes at BUF to the host as a block named NAME. 0 when the transfer ran, 1 for a
// null argument or a length of 0 (nothing sent).
u8 SendData(char* name, u8* buf, u32 len);
u8 fsmSendDataTask(u8 flag);
u8 fsmTaskForSendData(s32 ch);

#ifdef __cplusplus
}
#endif
