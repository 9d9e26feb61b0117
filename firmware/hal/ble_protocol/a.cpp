// Protocol A: every other BLE write is a protocol A block; matches are reported to the phone.
#include "app_policy.h"
#include "ble_protocol.h"
#include "vornel_cmds.h"
#include "vornel_fsm.h"

extern "C" {

void BSP_ble_protocol_init(void) {
  vornelCmdsInit();
  vornelFsmInit();
  app_impl.AuthenticateCallback = vornelAuthCallback;
}

void BSP_ble_protocol_frame(const u8* frame, u8 length) { vornelFsmTask(frame, length); }

}  // extern "C"
