// Bulk transfers of the host protocol: blocks larger than one frame cut into numbered data
// packets. Upload (the device sends a sensor image, each packet released by the host's
// acknowledgement), download (the host sends a block into an engine buffer, the device
// acknowledges each packet) and the device-initiated transfer (an announced block pushed to the
// host in a blocking loop that reads the acknowledgements from the UART itself).
#pragma once
#include "host_link.h"  // fsmUpLoadTask, declared for the board layer
#include "lock_types.h"

#define FSM_SEND_DATA_IMAGE 0x01
#define FSM_SEND_DATA_EFLASH1_DATA 0x02
#define FSM_EFLASH1_READ_START_ADDR 0x08025000u  // end of the 148 KiB code area
#define FSM_EFLASH1_READ_SIZE 0xDB000u           // the rest of the 1 MiB flash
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
  U8* upload_buff;  // engine-owned image
  U8 upload_cmd;    // echoed in the final status frames
  S32 upload_len;
  U32 upload_data_offset;  // just past the data of the packet last sent
  U32 nums;                // index of the current packet
  U32 timeout;             // acknowledgement time-out, microseconds
  U16 pos;                 // full packets
  U16 off;                 // data bytes of the short last packet (0: none)
  U16 len;                 // data bytes per full packet
  U16 resend_now_times;
  U16 resend_max_times;
  _Status status;
  U32 start_tick;
  U8 tmp_buff[256];
} _UploadTag;

typedef struct {
  U8* download_buff;  // engine-owned destination
  U32 download_len;
  U32 download_data_offset;
  U32 nums;       // index of the next packet expected
  U32 last_nums;  // index of the packet received before
  U8 is_download_image_value;  // 1 once a complete block arrived
  S8 name[256];
} _DownLoadTag;

typedef struct {
  U8* buff;
  U32 len;
  U8 tmp_buff[256];
  U32 start_tick;
  U32 timeout;
  U8 resend_times;  // time-outs left for the whole block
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
U8 fsmTakeDownloadedBlock(void);

// Pushes LEN bytes at BUF to the host as a block named NAME. 0 when the transfer ran, 1 for a
// null argument or a length of 0 (nothing sent).
U8 SendData(char* name, U8* buf, U32 len);
U8 fsmSendDataTask(U8 flag);
U8 fsmTaskForSendData(S32 ch);

#ifdef __cplusplus
}
#endif
