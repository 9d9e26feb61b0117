/*
 * Moves images and data blocks between host and device in packets that start with a 2-byte index.
 * An upload is a state machine: the request fills UpLoad_Tag, and each fsmUpLoadTask call sends a
 * packet, checks the time-out or evaluates an acknowledgement, depending on the tag's status. A
 * download first obtains a buffer from the sensor code, then fsmDownLoadTask appends the packets
 * that arrive in order. Both ignore packets and acknowledgements unless g_fsm_state holds their
 * state. SendData and the flash dump block instead, polling the serial line for each
 * acknowledgement.
 */
#include "host_transfer.h"

#include <string.h>

#include "bsp_board.h"
#include "flash_access.h"
#include "fp_workflow.h"
#include "host_frame.h"
#include "host_fsm.h"
#include "lock_task.h"
#include "platform.h"
#include "qvfp.h"
#include "sys_para.h"
#include "time_conv.h"

namespace {

constexpr u8 kIndexBytes = 2;  // packet index in front of the data
constexpr u8 kPacketOverhead = 3;  // index bytes and checksum inside LEN
constexpr u32 kReplyGapMs = 5;
constexpr u32 kSendDataGapMs = 3;
constexpr char kDownImageName[] = "raw_image.bmp";
constexpr char kFlashDumpName[] = "EFLASH1_DATA.hex";
// Requested image kind 1..6 to the engine's image index.
constexpr u8 kImageIndex[] = {2, 0, 1, 4, 5, 6};

// There is one tag per kind of transfer, so a new request overwrites whatever the previous one
// left there.
_UploadTag UpLoad_Tag;
_DownLoadTag DownLoad_Tag;
_SendDataTag SendData_Tag;
ptclPackType upload_line = TYPE_UART_PACKAGE;  // the upload request's line: its packets go there

// A packet's acknowledgement: [index (2 bytes), status]; a block request: [code, length (3 bytes), ...].
u16 ack_index() { return request_be16(0); }
u8 ack_status() { return request_byte(2); }
u32 block_length() { return request_be24(1); }
// A full packet's LEN equals Frame_Data_Size: with 128, there are 125 data bytes, 2 index bytes
// and the checksum.
u16 data_per_packet() { return static_cast<u16>(Frame_Data_Size - kPacketOverhead); }

// Used for a host abort and for exhausted resends. Leaving STATE_UPLOAD makes later
// acknowledgements and task calls do nothing.
void upload_finish(u8 status) {
  g_fsm_state = STATE_IDLE;
  u8 r[5] = {UpLoad_Tag.upload_cmd, status, 0, 0, 0};
  fsmSendFrame(PID_ACK, sizeof r, r);
}

// Name of a debug block from request byte 4 on, always terminated.
void take_block_name() {
  memcpy(DownLoad_Tag.name, request_payload() + 4, TRANSFER_NAME_LEN);
  DownLoad_Tag.name[TRANSFER_NAME_LEN - 1] = 0;
}

// The callers clear the tag and go idle first, so a refused request leaves the device ignoring
// data packets, and a granted one starts at index 0 and offset 0.
void download_request(u8 code, const char* name) {
  u32 length = block_length();
  u8* buffer = nullptr;
  const s32 granted = length ? sensor_get_download_buf(name, &buffer, length) : 0;
  u8 status = PS_PARAM_ERROR;
  if (length && granted && buffer) {
    g_fsm_state = STATE_DOWNLOAD;
    DownLoad_Tag.download_buff = buffer;
    DownLoad_Tag.download_len = length;
    status = PS_OK;
  }
  fsmSendAck(code, status);
}

void upload_send_current() {
  _UploadTag& u = UpLoad_Tag;
  if (!u.upload_buff || u.upload_data_offset > static_cast<u32>(u.upload_len) || u.resend_now_times >= u.resend_max_times)
    return;
  u.status = busy;
  u.start_tick = platform_timer_us_tick();
  put_be16(u.tmp_buff, u.nums);
  // The position comes from the index, not from upload_data_offset, so a resend carries the same
  // bytes. upload_data_offset becomes the end of this packet, which upload_acknowledged compares
  // with the total length.
  const u32 from = u.nums * u.len;
  if (u.nums < u.pos) {
    memcpy(u.tmp_buff + kIndexBytes, u.upload_buff + from, u.len);
    u.upload_data_offset = from + u.len;
    const u8 pid = u.nums == static_cast<u32>(u.pos - 1) && u.off == 0 ? PID_LAST_DATA : PID_DATA;
    fsmSendFrame(pid, static_cast<u16>(u.len + kIndexBytes), u.tmp_buff);
  } else if (u.nums == u.pos && u.off > 0) {
    memcpy(u.tmp_buff + kIndexBytes, u.upload_buff + from, u.off);
    u.upload_data_offset = from + u.off;
    fsmSendFrame(PID_LAST_DATA, static_cast<u16>(u.off + kIndexBytes), u.tmp_buff);
  }
}

void upload_wait() {
  _UploadTag& u = UpLoad_Tag;
  // A time-out only puts the status back to running and counts; nums is unchanged, so the same
  // packet goes out again. An acknowledgement with PS_OK resets the count.
  if (calculateTimeElapse(u.start_tick) > u.timeout) {
    u.status = running;  // sent again at the next step
    u.resend_now_times++;
  }
  if (u.resend_now_times >= u.resend_max_times) upload_finish(PS_TIMEOUT);
}

void upload_acknowledged() {
  _UploadTag& u = UpLoad_Tag;
  const u8 status = ack_status();
  if (status == PS_OK) {
    u.status = running;
    u.resend_now_times = 0;
    // An acknowledgement of another index sends the current packet again.
    if (ack_index() == u.nums) {
      u.nums++;
      // The offset reaches the length only once the last packet was sent, so its acknowledgement
      // ends the upload, without a closing reply.
      if (u.upload_data_offset == static_cast<u32>(u.upload_len)) g_fsm_state = STATE_IDLE;
    }
    lock_async_call_wrapper(BSP_uploadImage_process, nullptr);
  } else if (status == PS_UP_IMG_ERR || status == PS_UP_CHAR_ERR) {
    upload_finish(status);  // the host aborts
  } else {
    // Any other status resumes waiting. start_tick is left alone, so the time-out still runs from
    // the moment the packet was sent.
    u.status = busy;
  }
}

// The 255-byte announcement of a device-initiated transfer.
void announce_block(const char* name, u32 len) {
  u8* a = SendData_Tag.tmp_buff;
  memset(a, 0, SEND_DATA_ANNOUNCE_LEN);
  a[0] = DEBUG_UPLOAD;
  put_be24(a + 1, len);
  // The name starts at byte 4 and may fill up to byte 253; the last byte keeps the zero from
  // memset, so even a cut name is terminated.
  strncpy(reinterpret_cast<char*>(a + 4), name, SEND_DATA_ANNOUNCE_LEN - 5);
  fsmSendFrame(PID_COMMAND, SEND_DATA_ANNOUNCE_LEN, a);
}

// Waits for the host's acknowledgement of the packet sent at start_tick; true when one came.
bool send_data_wait_ack() {
  // start_tick is taken before the packet is built, so the time spent sending it counts towards
  // the time-out.
  while (calculateTimeElapse(SendData_Tag.start_tick) <= SendData_Tag.timeout) {
    s32 ch = -1;
    platform_uart_read_byte(&ch);
    if (fsmTaskForSendData(ch) == 0) return true;
    platform_watchdog_get_count();
  }
  return false;
}

}  // namespace

extern "C" {

void initUploadTag(void) {
  const u8 cmd = UpLoad_Tag.upload_cmd;
  memset(&UpLoad_Tag, 0, sizeof UpLoad_Tag);
  UpLoad_Tag.upload_cmd = cmd;
  UpLoad_Tag.timeout = UPLOAD_TIMEOUT_US;
  UpLoad_Tag.resend_max_times = UPLOAD_RESEND_MAX;
  UpLoad_Tag.start_tick = platform_timer_us_tick();
  UpLoad_Tag.status = idle;
}

void initDownLoadTag(void) { memset(&DownLoad_Tag, 0, sizeof DownLoad_Tag); }

void fsmUploadImage(void) {
  initUploadTag();
  upload_line = g_packet_type;
  g_fsm_state = STATE_IDLE;
  UpLoad_Tag.upload_cmd = UPLOAD_IMAGE;

  const u8 kind = request_byte(1);
  u8* image = nullptr;
  u32 width = 0, height = 0;
  // Kind 1 selects engine index 2 and kind 6 index 6. Kind 0 and kinds above 6 never index the
  // table; they give length 0 and a PS_UP_IMG_ERR reply with zero sizes.
  const s32 length = kind >= 1 && kind <= sizeof kImageIndex
                         ? sensor_get_upload_image_buf(kImageIndex[kind - 1], &image, &width, &height)
                         : 0;
  u8 r[9] = {UPLOAD_IMAGE, PS_UP_IMG_ERR};
  if (image && length > 0) {
    g_fsm_state = STATE_UPLOAD;
    r[1] = PS_OK;
    put_be24(r + 2, static_cast<u32>(length));
    put_be16(r + 5, width);
    put_be16(r + 7, height);
    UpLoad_Tag.upload_buff = image;
    UpLoad_Tag.upload_len = length;
    UpLoad_Tag.len = data_per_packet();
    // With 125 data bytes per packet, 1010 bytes give pos 8 and off 10: packets 0 to 7 are full
    // and packet 8 carries the last 10. For 1000 bytes off is 0, and packet 7 is sent as the last
    // one.
    UpLoad_Tag.pos = static_cast<u16>(length / UpLoad_Tag.len);
    UpLoad_Tag.off = static_cast<u16>(length % UpLoad_Tag.len);
    UpLoad_Tag.status = running;
  }
  fsmSendFrame(PID_ACK, sizeof r, r);
  platform_msleep(kReplyGapMs);
  lock_async_call_wrapper(BSP_uploadImage_process, nullptr);
}

void fsmUpLoadTask(void) {
  if (g_fsm_state != STATE_UPLOAD) return;
  const ReplyLine line(upload_line);
  switch (UpLoad_Tag.status) {
    case running: upload_send_current(); break;
    case busy: upload_wait(); break;
    case done: upload_acknowledged(); break;
    default: g_fsm_state = STATE_IDLE; break;  // idle and null end the upload
  }
  // Time spent here is not a receive gap of the byte stream.
  refreshRecTimeout();
}

// Only marks the acknowledgement. Its index and status are read from g_recv_buff at the next
// fsmUpLoadTask call, so the frame must still be there then.
void setUpLoadTaskDoneFlag(void) {
  if (g_fsm_state != STATE_UPLOAD) return;
  UpLoad_Tag.status = done;
  lock_async_call_wrapper(BSP_uploadImage_process, nullptr);
}

void fsmDownImage(void) {
  initDownLoadTag();
  g_fsm_state = STATE_IDLE;
  download_request(DOWN_IMAGE, kDownImageName);
}

void fsmDownData(void) {
  // Must come before take_block_name, because clearing the tag also clears the name. It drops a
  // finished block that nobody has taken yet, too.
  initDownLoadTag();
  g_fsm_state = STATE_IDLE;
  fsmDebugPrint("DownData\n");
  take_block_name();
  download_request(DEBUG_DOWNLOAD_DATA, reinterpret_cast<const char*>(DownLoad_Tag.name));
}

void fsmDownLoadTask(void) {
  if (g_fsm_state != STATE_DOWNLOAD) return;
  _DownLoadTag& d = DownLoad_Tag;
  u8 r[3] = {request_byte(0), request_byte(1), PS_DOWN_IMG_ERR};
  const u16 len = request_LEN();
  if (d.download_buff && len >= kPacketOverhead) {
    const u32 data_len = len - kPacketOverhead;
    const u32 index = ack_index();
    // A packet that would run past the announced length is not stored and is answered with
    // PS_DOWN_IMG_ERR.
    if (d.download_data_offset + data_len <= d.download_len) {
      // After packet 4 is stored, nums is 5 and last_nums is 4. Packet 5 is appended, while packet
      // 4 again is only acknowledged, which covers a lost acknowledgement.
      if (index == d.nums) {
        memcpy(d.download_buff + d.download_data_offset, request_payload() + kIndexBytes, data_len);
        d.download_data_offset += data_len;
        d.nums++;
        r[2] = PS_OK;
      } else if (index == d.last_nums) {
        r[2] = PS_OK;  // the previous packet sent again: nothing stored
      }
      d.last_nums = index;
    }
  }
  // The last packet ends the download whatever its own result. The block is marked as held only if
  // exactly the announced number of bytes was stored.
  if (Last_Data_Flag) {
    g_fsm_state = STATE_IDLE;
    Last_Data_Flag = 0;
    if (d.download_data_offset == d.download_len) {
      r[2] = PS_OK;
      d.is_download_image_value = 1;
    }
  }
  fsmSendFrame(PID_DATA_ACK, sizeof r, r);
}

// Reading the mark clears it, so each finished download is reported once.
u8 fsmTakeDownloadedBlock(void) {
  const u8 held = DownLoad_Tag.is_download_image_value;
  DownLoad_Tag.is_download_image_value = 0;
  return held;
}

void fsmReceiveData(void) {
  g_fsm_state = STATE_IDLE;
  fsmSendAck(DEBUG_RECEIVE_DATA, PS_OK);
}

void fsmStoreData(void) {
  fsmDebugPrint("StoreData\n");
  g_fsm_state = STATE_IDLE;
  take_block_name();
  fsmSendAck(DEBUG_STORE_DATA, sensor_save_download_buf() < 0 ? PS_PARAM_ERROR : PS_OK);
}

void fsmDebugReadAllFlash(void) {
  g_fsm_state = STATE_IDLE;
  // The dump's acknowledgements are read from the serial line only, and a phone's 20-byte
  // notifications would need hours for it: over BLE it is refused at once.
  if (g_packet_type != TYPE_UART_PACKAGE) {
    fsmSendAck(DEBUG_READ_ALL_FLASH, PS_COMMAND_ERR);
    return;
  }
  fsmSendAck(DEBUG_READ_ALL_FLASH, PS_OK);
  platform_msleep(kReplyGapMs);
  announce_block(kFlashDumpName, FSM_EFLASH1_READ_SIZE);
  platform_msleep(kReplyGapMs);
  // No buffer is set: with the flash flag, fsmSendDataTask reads each packet's bytes from flash
  // straight into tmp_buff. The announcement uses tmp_buff as well and so has to be sent before.
  SendData_Tag.len = FSM_EFLASH1_READ_SIZE;
  fsmSendDataTask(FSM_SEND_DATA_EFLASH1_DATA);
}

// Blocks until the transfer ends. buf is read packet by packet, so it must stay unchanged until
// the return.
u8 SendData(char* name, u8* buf, u32 len) {
  platform_msleep(kSendDataGapMs);
  if (!name || !buf || !len) return 1;
  // The host acknowledges on the serial line, so the block goes there.
  const ReplyLine line(TYPE_UART_PACKAGE);
  announce_block(name, len);
  platform_msleep(kSendDataGapMs);
  SendData_Tag.len = len;
  SendData_Tag.buff = buf;
  fsmSendDataTask(FSM_SEND_DATA_IMAGE);
  platform_msleep(kSendDataGapMs);
  return 0;
}

u8 fsmSendDataTask(u8 flag) {
  _SendDataTag& s = SendData_Tag;
  const u32 l = data_per_packet();
  const u32 n = s.len / l;
  const u32 r = s.len % l;
  u32 i = 0;
  bool end = false;
  s.timeout = SEND_DATA_TIMEOUT_US;
  // Set once per transfer, so the time-outs of all packets draw on the same count.
  s.resend_times = SEND_DATA_RESEND_TIMES;
  for (;;) {
    s.start_tick = platform_timer_us_tick();
    put_be16(s.tmp_buff, i);
    u32 count = l;
    u8 pid = PID_DATA;
    // With 125 bytes per packet, 250 bytes give n 2 and r 0, so packet 1 is the last; 260 bytes
    // give r 10, and packet 2 carries the rest.
    if (i < n) {
      if (i == n - 1 && r == 0) pid = PID_LAST_DATA, end = true;
    } else if (r > 0) {
      count = r, pid = PID_LAST_DATA, end = true;
    } else {
      return 0;  // resumed past the last packet: nothing left
    }
    if (flag == FSM_SEND_DATA_EFLASH1_DATA) {
      flash_read(FSM_EFLASH1_READ_START_ADDR + i * l, s.tmp_buff + kIndexBytes, count);
    } else {
      memcpy(s.tmp_buff + kIndexBytes, s.buff + i * l, count);
    }
    fsmSendFrame(pid, static_cast<u16>(count + kIndexBytes), s.tmp_buff);

    if (!send_data_wait_ack()) {
      if (--s.resend_times == 0) return 1;  // abandoned without a message
      continue;
    }
    const u8 status = ack_status();
    if (status == PS_OK) {
      i++;
    } else if (status == PS_END_UPLOAD) {
      end = true;  // the host stops the transfer
    } else {
      // Any other status asks to resume at the index it carries: with n 8, index 3 continues at
      // packet 3 and index 9 starts over at 0. end is cleared because the last packet may just
      // have been sent.
      const u32 from = ack_index();
      i = from > n ? 0 : from;
      end = false;
    }
    if (end) return 0;
  }
}

// Returns 0 once a complete acknowledgement or command frame is in g_recv_buff, and 2 while there
// is none. A command received here is not run; the caller reads its bytes as an acknowledgement.
u8 fsmTaskForSendData(s32 ch) {
  if (ch < 0) return 2;
  if (!fsmGetFrame(ch, 1)) return 2;
  const u8 pid = g_recv_buff[FRAME_PID];
  return pid == PID_DATA_ACK || pid == PID_COMMAND ? 0 : 2;
}

}  // extern "C"
