// Routing of serial bursts and BLE writes to the host protocol (host_link.h), the factory test and
// the image's BLE protocol.
#include <string.h>

#include "ble_protocol.h"
#include "bsp_board.h"
#include "factory_test.h"
#include "fp_workflow.h"
#include "host_link.h"
#include "platform.h"
#include "qvlog.h"
#include "request_copies.h"

namespace {

constexpr u32 kUartGrace = 30;  // wake-lock seconds after a serial burst
constexpr u32 kUartBurstMax = 255;  // the longest frame the protocol takes from the line
constexpr u8 kFactoryHead = 0xA5;

// One copy per lock-queue slot and one for the request being served: while the queue has room a
// copy is free, so a burst is refused only when its call could not be queued anyway.
RequestCopies<kUartBurstMax, LOCK_QUEUE_SIZE + 1> uart_requests;
RequestCopies<FRAME_LENGTH, LOCK_QUEUE_SIZE + 1> ble_requests;

bool host_frame_head(const u8* data, u32 n) { return n >= 2 && data[0] == 0xEF && data[1] == 0x01; }

// Who started the work in progress: valid while the board is still in the state it claimed.
struct WorkOwner {
  bool set;
  ptclPackType line;
  _FsmState state;
};
WorkOwner work_owner;

bool work_state(_FsmState s) {
  return s == STATE_ENROLL || s == STATE_MATCH || s == STATE_UPLOAD || s == STATE_DOWNLOAD;
}

bool owner_valid() { return work_owner.set && work_owner.state == g_fsm_state; }

// After a request on LINE ran: work it started (or took over from no one) is its line's.
void note_request(ptclPackType line, _FsmState before) {
  if (!work_state(g_fsm_state)) {
    work_owner.set = false;
  } else if (g_fsm_state != before || !owner_valid()) {
    work_owner = {true, line, g_fsm_state};
  }
}

void send_refusals(ptclPackType channel, u16 count) {
  for (u16 i = 0; i < count; i++) host_protocol_refuse(channel);
}

}  // namespace

extern "C" {

u8 BSP_uart_deliver(const u8* buf, u16 size) { return uart_requests.post(BSP_uart_process, buf, size) ? 0 : 1; }

u8 BSP_bluetooth_deliver(const u8* buf, u16 size) {
  return ble_requests.post(BSP_bluetooth_process, buf, size) ? 0 : 1;
}

void BSP_send_pending_refusals(void*) {
  send_refusals(TYPE_UART_PACKAGE, uart_requests.take_orphan_refusals());
  send_refusals(TYPE_BT_PACKAGE, ble_requests.take_orphan_refusals());
}

u8 BSP_work_line(ptclPackType* line) {
  if (!owner_valid()) return 0;
  if (line) *line = work_owner.line;
  return 1;
}

u8 BSP_work_held_by_other(ptclPackType line) { return owner_valid() && work_owner.line != line ? 1 : 0; }

void BSP_work_observe(void) {
  if (!work_state(g_fsm_state)) work_owner.set = false;
}

u8 BSP_refusals_pending(void) { return uart_requests.has_orphan_refusals() || ble_requests.has_orphan_refusals(); }

void BSP_uart_process(void* param) {
  // Bursts refused before this one arrived are answered first.
  send_refusals(TYPE_UART_PACKAGE, uart_requests.take_orphan_refusals());
  if (!param) return;
  wake_lock_timeout(kUartGrace);
  platform_touch_enable_interrupt(0);
  const u8* request = static_cast<const u8*>(param);
  const u8 n = request[0];
  g_packet_type = TYPE_UART_PACKAGE;
  u8 burst[kUartBurstMax];
  memcpy(burst, request + 1, n);
  const _FsmState before = g_fsm_state;
  if (host_frame_head(burst, n)) qvFsmTask_v2(burst, n);
  note_request(TYPE_UART_PACKAGE, before);
  send_refusals(TYPE_UART_PACKAGE, uart_requests.release(param));
  platform_touch_enable_interrupt(1);
  project_ctx.uart_process = 0;
}

void BSP_bluetooth_process(void* param) {
  send_refusals(TYPE_BT_PACKAGE, ble_requests.take_orphan_refusals());
  if (!param) return;
  const u8* request = static_cast<const u8*>(param);
  // The length byte is trusted no further than the buffer holds; an empty write has no last byte.
  const u8 n = request[0] < FRAME_LENGTH ? request[0] : FRAME_LENGTH;
  u8 frame[FRAME_LENGTH] = {};
  memcpy(frame, request + 1, n);
  g_packet_type = TYPE_BT_PACKAGE;
  QVLOGD("receiver frame head is : 0x%x%x, checksum : 0x%x", frame[0], frame[1], n ? frame[n - 1] : 0);
  const _FsmState before = g_fsm_state;
  // A phone protocol's block may begin with either head by chance: only a whole frame of the
  // host protocol or the factory test is theirs.
  if (host_protocol_frame_whole(frame, n)) {
    qvFsmTask_v2(frame, n);
  } else if (n == TEST_FRAME_LEGTH && frame[0] == kFactoryHead && frame[1] == kFactoryHead && TestcheckSum(frame)) {
    FactoryTestTask(frame);
  } else {
    BSP_ble_protocol_frame(frame, n);
  }
  note_request(TYPE_BT_PACKAGE, before);
  send_refusals(TYPE_BT_PACKAGE, ble_requests.release(param));
}

}  // extern "C"
