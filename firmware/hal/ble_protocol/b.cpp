// Protocol B: its clear frames carry no credential, so the receive characteristic takes writes on
// an encrypted link only, and pairing is offered only to someone who has just opened the lock
// with an enrolled finger (or while none is enrolled).
#include "app_policy.h"
#include "ble_protocol.h"
#include "gatt_app.h"
#include "zembra_cmds.h"
#include "zembra_fsm.h"

namespace {

s8 (*policy)(app_event_t, void*);

// Sees every completed enrolment, whoever started it, before the installed policy does.
s8 watch_enrolments(app_event_t msg, void* data) {
  if (msg == MSG_FP_ENROLL_SUCC) zembraFingerEnrolled();
  return policy ? policy(msg, data) : 0;
}

}  // namespace

extern "C" {

void BSP_ble_protocol_init(void) {
  zembrafsmInit();
  policy = app_impl.send_handle_msg;
  app_impl.send_handle_msg = watch_enrolments;
  app_impl.AuthenticateCallback = zembraAuthCallback;
  gatt_set_att_security(GATT_HD_RX, ATT_SEC_ENC_WRITE);
  gatt_set_pairing_policy(zembraPairingAllowed);
}

void BSP_ble_protocol_frame(const u8* frame, u8 length) {
  if (length == ZB_FRAME_LENGTH) zembraFsmTask(frame);
}


}  // extern "C"
