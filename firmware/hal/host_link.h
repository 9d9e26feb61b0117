// What the board layer asks of the host protocol above it. The board layer routes serial bursts
// and BLE writes and steps the upload; the host protocol (logic) implements these, so the
// dependency points one way, from the protocol down to the board layer.
#pragma once
#include "bsp_board.h"
#include "lock_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The host protocol's start-up: settings, baud rate and state machine, called by BSP_initialize
// after initDeviceInfo.
void BSP_host_protocol_init(void);
// One delimited frame (a serial burst or a BLE write) on the channel g_packet_type names.
void qvFsmTask_v2(const uint8_t* frame, uint8_t len);
// 1 when FRAME (LEN bytes) begins with a whole frame of the host protocol: its head, a length
// that fits and a good checksum; the routing of BLE writes hands it only those.
u8 host_protocol_frame_whole(const uint8_t* frame, uint8_t len);
// A delivery refused on CHANNEL, answered like a frame received badly so that the host sends it again.
void host_protocol_refuse(ptclPackType channel);
// 1 unless the host protocol's password is set and not yet verified.
u8 host_protocol_password_passed(void);
// One step of the upload; runs only in STATE_UPLOAD.
void fsmUpLoadTask(void);

#ifdef __cplusplus
}
#endif
