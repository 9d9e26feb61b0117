// The BLE application protocol an image carries, chosen at build time: each image links one
// wiring (hal/ble_protocol/host.cpp, a.cpp or b.cpp). Host frames and factory-test frames are
// routed before any of this.
#pragma once
#include "lock_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// At start-up, once the board record is loaded and the default policy is installed.
void BSP_ble_protocol_init(void);
// A BLE write that is neither a host frame nor a factory-test frame; on the lock task.
void BSP_ble_protocol_frame(const u8* frame, u8 length);
// Non-zero when the receive characteristic takes writes on an encrypted link only.
u8 BSP_ble_link_needs_encryption(void);
// Whether a central may pair now; asked by the radio kit from its own context.
u8 BSP_ble_pairing_allowed(void);

#ifdef __cplusplus
}
#endif
