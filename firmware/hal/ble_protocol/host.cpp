// The delivered configuration: BLE carries host frames and the factory test, nothing else.
#include <string.h>

#include "ble_protocol.h"
#include "factory_test.h"
#include "host_link.h"

extern "C" {
void BSP_ble_protocol_init(void) {}
// Nothing else is carried, so a write with the host protocol's or the factory test's head that is
// no whole frame of theirs is theirs still: they answer or log it as received badly. FRAME is the
// routing's 20-byte copy.
void BSP_ble_protocol_frame(const u8* frame, u8 length) {
  if (length < 2) return;
  if (frame[0] == 0xEF && frame[1] == 0x01) {
    qvFsmTask_v2(frame, length);
  } else if (frame[0] == 0xA5 && frame[1] == 0xA5) {
    u8 copy[TEST_FRAME_LEGTH];
    memcpy(copy, frame, sizeof copy);
    FactoryTestTask(copy);
  }
}
}
