// The host protocol's side of the board layer's host link (hal/host_link.h).
#include "host_link.h"

#include "big_endian.h"
#include "frame_pack.h"
#include "host_codes.h"
#include "host_frame.h"
#include "host_fsm.h"
#include "platform.h"
#include "sys_para.h"

extern "C" {

void BSP_host_protocol_init(void) {
  SysParaInit();
  platform_uart_set_baudrate(Baud_Rate * BAUD_UNIT);
  fsmInit();
}

u8 host_protocol_frame_whole(const uint8_t* frame, uint8_t len) {
  if (len < FRAME_STA_LEN + FRAME_CRC || frame[0] != FRAME_START_HIGH || frame[1] != FRAME_START_LOW) return 0;
  // LEN counts the checksum, so a LEN of 3 makes a whole frame of 12 bytes with its checksum at
  // index 11. A LEN of 0 leaves no checksum to compare and is rejected, and bytes behind the first
  // frame are ignored.
  const u32 whole = FRAME_STA_LEN + be16(frame + FRAME_LEN_HIGH);
  return whole > FRAME_STA_LEN && whole <= len && fsmCRC(frame, whole - 1) == frame[whole - 1] ? 1 : 0;
}

void host_protocol_refuse(ptclPackType channel) {
  // The channel stays selected after the reply, unlike with ReplyLine.
  g_packet_type = channel;
  fsmSendAck(0x00, PS_COMM_ERR);
}

u8 host_protocol_password_passed(void) { return !Sys_ParaTag.en_passwd || Gl_Password ? 1 : 0; }

}  // extern "C"
