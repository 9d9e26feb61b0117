// Frames of the host fingerprint-module protocol: layout, checksum, building and sending replies
// on the channel of g_packet_type, and the two receive parsers (a byte stream, and delimited
// frames from one serial burst or one BLE write).
#pragma once
#include "lock_types.h"

#include "big_endian.h"
#include "bsp_board.h"
#include "frame_pack.h"

#ifdef __cplusplus
extern "C" {
#endif

extern u8 g_recv_buff[FRAME_BUFF_SIZE];  // the last received frame; payload byte i at 9 + i
extern u8 g_send_buff[FRAME_BUFF_SIZE];  // the frame being sent
extern u32 recv_len;                     // bytes the byte-stream parser holds; 0: waiting for 0xEF
extern u16 nold_RecNum;
extern u32 base_TimeOut;
extern u32 nrec_TimeOut;
extern u8 Last_Data_Flag;  // the last accepted frame had PID_LAST_DATA

// The same with the device's own address.
u16 frameSetPack(u16 _data_len, const u8* _data_buf, u8 _type, u8* _send_buff);
// Builds in g_send_buff, traces and sends on the channel of g_packet_type.
void fsmSendFrame(u8 _ack, u16 _data_len, const u8* _data_buf);
// The reply [CODE, STATUS] as a PID_ACK frame.
void fsmSendAck(u8 code, u8 status);
// Parameter bytes after the command code in the frame held in g_recv_buff (LEN minus the code
// and the checksum).
u32 fsmParamCount(void);
// Same with an explicit address and no trace.
void fsmSendFrameTmp(u8 _ack, u16 _data_len, const u8* _data_buf, u32 addr);

// Byte-stream parser: returns LEN + 9 when CH completes a valid frame, else 0. ERR_FLAG non-zero
// answers refused frames.
u32 fsmGetFrame(s32 ch, u8 err_flag);
// Header check of a delimited frame: 0 or the status code of the refusal.
u8 fsmFrameCheck(const uint8_t* frame, uint8_t frame_len);
// Validates a delimited frame, stores it in g_recv_buff and returns its length; 0 when refused
// (answered) or incomplete (ignored).
u32 fsmGetFrame_v2(const uint8_t* frame, uint8_t frame_len);
void recvTimeoutProcess(void);
void refreshRecTimeout(void);
// One line of text as a PID_DEBUG_PRINT frame, while debug printing is enabled.
void fsmDebugPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "frame receive:"/"frame send:" trace of a frame on the debug console, password bytes masked;
// only at debug log level and while debug printing (DEBUG_PRINT_EN) is on.
void fsmTraceFrame(const char* title, const u8* frame, u32 len);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The request held in g_recv_buff, as its handler reads it: the frame's LEN field, and payload
// byte I (byte 0 is the command code) or the big-endian field that starts there.
inline u16 request_LEN() { return be16(g_recv_buff + FRAME_LEN_HIGH); }
inline u8* request_payload() { return g_recv_buff + FRAME_STA_LEN; }
inline u8 request_byte(u32 i) { return request_payload()[i]; }
inline u16 request_be16(u32 i) { return be16(request_payload() + i); }
inline u32 request_be24(u32 i) { return be24(request_payload() + i); }
inline u32 request_be32(u32 i) { return be32(request_payload() + i); }
inline u8 request_code() { return request_byte(0); }

// For its lifetime, frames go to LINE: the later replies of work a request started (enrolment
// progress, search results, factory-test results, upload packets) go to that request's line
// whatever line the frame being handled came in on.
class ReplyLine {
 public:
  explicit ReplyLine(ptclPackType line) : saved_(g_packet_type) { g_packet_type = line; }
  ~ReplyLine() { g_packet_type = saved_; }
  ReplyLine(const ReplyLine&) = delete;
  ReplyLine& operator=(const ReplyLine&) = delete;

 private:
  ptclPackType saved_;
};
#endif
