// What the simulated radio kit and the firmware image hand each other: the GATT application's
// entry points and tables (the kit calls them as the chip's kit does) and the platform's path
// for received bytes. Plain C, bound by name across the image boundary.
#pragma once
#include "gatt_app.h"

#ifdef __cplusplus
extern "C" {
#endif

// The platform's receive path: event 1 carries bytes written to the receive characteristic.
typedef void (*sim_radio_deliver)(int event, const uint8_t* data, uint16_t length);

typedef struct {
  void (*rd_by_gr_type)(u8 pdu_type, u8 attOpcode, u16 st_hd, u16 end_hd, u16 att_type);
  void (*rd_rsp)(u8 attOpcode, u16 attHandle, u8 pdu_type);
  void (*write_rsp)(u8 pdu_type, u8 attOpcode, u16 att_hd, u8* attValue, u8 valueLen_w);
  void (*blob_rd_rsp)(u8 attOpcode, u16 attHandle, u8 dataHdrP, u16 offset);
  void (*prepare_write)(u16 handle, u8* attValue, u16 attValueLen, u16 att_offset);
  void (*execute_write)(void);
  void (*connect_status)(u8 IsConnectedFlag);
  u8 (*primary_service_handle)(u16 hd_start, u16 hd_end, u16 uuid16, u16* hd_start_r, u16* hd_end_r);
  u8 (*char_list_dim)(void);
  u8* (*device_info)(u8* len);
  u8 (*att_security)(u16 handle);
  u8 (*pairing_allowed)(void);
  const BLE_CHAR* char_list;
  const BLE_UUID128* uuid_list;
  const u16* notify_handle;
  sim_radio_deliver deliver;
} sim_radio_app;

// Called by the image when its platform comes up; the kit drops the binding at every chip reset.
void sim_hw_radio_attach(const sim_radio_app* app);
// The image side: binds whatever GATT application the image carries and attaches it.
void sim_radio_kit_start(sim_radio_deliver deliver);

#ifdef __cplusplus
}
#endif
