#include "host_frame.h"

#include "frame_pack.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "bsp_board.h"
#include "host_fsm.h"
#include "platform.h"
#include "qvlog.h"
#include "sys_para.h"

namespace {

constexpr u32 kAddrEnd = 6;  // bytes up to the end of the address field
// Frame bytes of the 4-byte password parameter of the password commands (payload bytes 1..4).
constexpr u32 kPwdFirst = FRAME_STA_LEN + 1, kPwdEnd = kPwdFirst + 4;
constexpr u32 kDebugPrintWaitBeforeMs = 3, kDebugPrintWaitAfterMs = 30;

u8 debug_print_buff[DEBUG_PRINT_PAYLOAD_LEN];

// The device address: the four bytes up to kAddrEnd.
u32 frame_address(const u8* f) { return be32(f + kAddrEnd - 4); }

// LEN: the bytes after the header, the checksum included.
u32 frame_LEN(const u8* f) { return be16(f + FRAME_LEN_HIGH); }

// Bytes behind an accepted frame are cleared, so that nothing reads an earlier frame's bytes.
void clear_behind(u32 frame_len) {
  if (frame_len < FRAME_BUFF_SIZE) memset(g_recv_buff + frame_len, 0, FRAME_BUFF_SIZE - frame_len);
}

bool address_accepted(u32 addr) { return addr == Sys_ParaTag.device_add || addr == 0; }

bool pid_accepted(u8 pid) { return pid == PID_COMMAND || pid == PID_DATA || pid == PID_LAST_DATA || pid == PID_DATA_ACK; }

void send_on_channel(const u8* frame, u16 len) {
  if (g_packet_type == TYPE_UART_PACKAGE) {
    platform_uart_send_buff(frame, len);
  } else if (g_packet_type == TYPE_BT_PACKAGE) {
    platform_bluetooth_send_notification(frame, len);
  }
  // Any other channel: built, not sent.
}

// Refusals of the parsers carry 0x00 in place of the command code.
void reply_error(u8 status) { fsmSendAck(0x00, status); }

bool carries_password(const u8* frame, u32 len) {
  if (len <= FRAME_STA_LEN || frame[FRAME_PID] != PID_COMMAND) return false;
  const u8 code = frame[FRAME_STA_LEN];
  return code == SET_PWD || code == VFY_PWD || code == FACTORY_TEST_VFY;
}

}  // namespace

extern "C" {

u8 g_recv_buff[FRAME_BUFF_SIZE];
u8 g_send_buff[FRAME_BUFF_SIZE];
u32 recv_len;
u16 nold_RecNum;
u32 base_TimeOut;
u32 nrec_TimeOut;
u8 Last_Data_Flag;

u16 frameSetPack(u16 _data_len, const u8* _data_buf, u8 _type, u8* _send_buff) {
  return frameSetPackTmp(_data_len, _data_buf, _type, _send_buff, Sys_ParaTag.device_add);
}

void fsmTraceFrame(const char* title, const u8* frame, u32 len) {
  // A debug-level trace, and only while the host has debug printing on: at 650 characters for a
  // full frame it would otherwise share the line with every transfer.
  if (!QVLOG_ENABLED(DEBUG) || !Sys_ParaTag.en_debug_print) return;
  const bool mask = carries_password(frame, len);
  lock_printf("%s", title);
  for (u32 i = 0; i < len; i++) {
    if (mask && i >= kPwdFirst && i < kPwdEnd) {
      lock_printf("0x** ");
    } else {
      lock_printf("0x%x ", frame[i]);
    }
  }
  lock_printf("\r\n");
}

void fsmSendFrame(u8 _ack, u16 _data_len, const u8* _data_buf) {
  if (!_data_buf) return;
  const u16 n = frameSetPack(_data_len, _data_buf, _ack, g_send_buff);
  fsmTraceFrame("frame send:", g_send_buff, n);
  send_on_channel(g_send_buff, n);
}

void fsmSendAck(u8 code, u8 status) {
  const u8 reply[2] = {code, status};
  fsmSendFrame(PID_ACK, sizeof reply, reply);
}

void fsmSendFrameTmp(u8 _ack, u16 _data_len, const u8* _data_buf, u32 addr) {
  if (!_data_buf) return;
  const u16 n = frameSetPackTmp(_data_len, _data_buf, _ack, g_send_buff, addr);
  send_on_channel(g_send_buff, n);
}

u32 fsmGetFrame(s32 ch, u8 err_flag) {
  const u8 byte = static_cast<u8>(ch);
  if (recv_len == 0) {
    if (byte == FRAME_START_HIGH) g_recv_buff[recv_len++] = byte;
    return 0;
  }
  if (recv_len == 1) {
    // A second 0xEF does not restart the frame.
    if (byte == FRAME_START_LOW) {
      g_recv_buff[recv_len++] = byte;
    } else {
      recv_len = 0;
    }
    return 0;
  }
  g_recv_buff[recv_len++] = byte;
  if (recv_len == kAddrEnd) {
    if (!address_accepted(frame_address(g_recv_buff))) {
      recv_len = 0;
      if (err_flag) {
        const u8 reply[2] = {0x00, PS_DEVICE_ADDR_ERR};
        fsmSendFrameTmp(PID_ACK, sizeof reply, reply, 0);
      }
    }
    return 0;
  }
  if (recv_len < FRAME_STA_LEN) return 0;
  const u32 LEN = frame_LEN(g_recv_buff);
  if (LEN > FRAME_MOST_LEN) {
    recv_len = 0;
    if (err_flag) reply_error(PS_RECV_ERR);
    return 0;
  }
  if (recv_len < LEN + FRAME_STA_LEN) return 0;
  recv_len = 0;
  if (fsmCRC(g_recv_buff, LEN + FRAME_STA_LEN - 1) != g_recv_buff[LEN + FRAME_STA_LEN - 1]) {
    if (err_flag) reply_error(PS_COMM_ERR);
    return 0;
  }
  const u8 pid = g_recv_buff[FRAME_PID];
  if (!pid_accepted(pid)) {
    if (err_flag) reply_error(PS_PID_ERR);
    return 0;
  }
  Last_Data_Flag = pid == PID_LAST_DATA ? 1 : 0;
  clear_behind(LEN + FRAME_STA_LEN);
  return LEN + FRAME_STA_LEN;
}

u32 fsmParamCount(void) {
  const u32 LEN = frame_LEN(g_recv_buff);
  return LEN >= 2 ? LEN - 2 : 0;
}

u8 fsmFrameCheck(const uint8_t* frame, uint8_t frame_len) {
  if (frame_len < FRAME_STA_LEN) return PS_FRAME_LENGTH_ERR;
  if (frame[0] != FRAME_START_HIGH || frame[1] != FRAME_START_LOW) return PS_FRAME_HEAD_ERR;
  if (!address_accepted(frame_address(frame))) return PS_DEVICE_ADDR_ERR;
  if (frame_LEN(frame) > FRAME_MOST_LEN) return PS_RECV_ERR;
  return 0;
}

u32 fsmGetFrame_v2(const uint8_t* frame, uint8_t frame_len) {
  if (!frame) return 0;
  const u8 check = fsmFrameCheck(frame, frame_len);
  if (check) {
    QVLOGE("check frame err: 0x%x", check);
    reply_error(check);
    return 0;
  }
  memcpy(g_recv_buff, frame, frame_len);
  const u32 LEN = frame_LEN(frame);
  // Incomplete bursts are ignored; bytes past the first frame are not looked at.
  if (frame_len < LEN + FRAME_STA_LEN) return 0;
  if (fsmCRC(g_recv_buff, LEN + FRAME_STA_LEN - 1) != g_recv_buff[LEN + FRAME_STA_LEN - 1]) {
    QVLOGE("CRC error");
    reply_error(PS_COMM_ERR);
    return 0;
  }
  const u8 pid = g_recv_buff[FRAME_PID];
  if (!pid_accepted(pid)) {
    QVLOGE("fetch pid error");
    reply_error(PS_PID_ERR);
    return 0;
  }
  Last_Data_Flag = pid == PID_LAST_DATA ? 1 : 0;
  clear_behind(LEN + FRAME_STA_LEN);
  return LEN + FRAME_STA_LEN;
}

void recvTimeoutProcess(void) {
  if (recv_len == 0) {
    nrec_TimeOut = 0;
    nold_RecNum = 0;
  }
  if (nold_RecNum != recv_len) {
    base_TimeOut = platform_timer_ms_tick();
    nold_RecNum = static_cast<u16>(recv_len);
    return;
  }
  nrec_TimeOut = platform_timer_ms_tick();
  if (recv_len != 0 && nrec_TimeOut - base_TimeOut > NREC_TIMEOUT) recv_len = 0;
}

void refreshRecTimeout(void) { base_TimeOut = platform_timer_ms_tick(); }

void fsmDebugPrint(const char* fmt, ...) {
  if (!Sys_ParaTag.en_debug_print) return;
  platform_msleep(kDebugPrintWaitBeforeMs);
  memset(debug_print_buff, 0, sizeof debug_print_buff);
  debug_print_buff[0] = DEBUG_PRINT_MODE;
  va_list args;
  va_start(args, fmt);
  // The text and its NUL fit behind the tag.
  vsnprintf(reinterpret_cast<char*>(debug_print_buff + 1), DEBUG_PRINT_TEXT_MAX + 1, fmt, args);
  va_end(args);
  fsmSendFrame(PID_DEBUG_PRINT, DEBUG_PRINT_PAYLOAD_LEN, debug_print_buff);
  platform_msleep(kDebugPrintWaitAfterMs);
}

}  // extern "C"
