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
// A BLE write that is neither a whole host frame nor a whole factory-test frame, in a buffer of
// FRAME_LENGTH bytes; on the lock task.
void BSP_ble_protocol_frame(const u8* frame, u8 length);

#ifdef __cplusplus
}
#endif
