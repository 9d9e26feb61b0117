// The delivered configuration: BLE carries host frames and the factory test, nothing else.
#include "ble_protocol.h"

extern "C" {
void BSP_ble_protocol_init(void) {}
void BSP_ble_protocol_frame(const u8*, u8) {}
}
