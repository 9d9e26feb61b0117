// Operations of the BLE radio kit the firmware calls. On the chip they come from the kit's
// library; the target port carries weak stand-ins (no radio) and the simulated board its own kit.
#pragma once
#include "lock_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Attribute protocol replies of the GATT application. pdu_type is the value the kit handed the
// application with the request, so a reply is matched to the request it answers.
void att_server_rdByGrTypeRspPrimaryService(u8 pdu_type, u16 st_hd, u16 end_hd, const u8* uuid, u8 uuid_len);
void att_server_rd(u8 pdu_type, u8 attOpcode, u16 att_hd, const u8* attValue, u8 datalen);
void att_notFd(u8 pdu_type, u8 attOpcode, u16 attHd);
void ser_write_rsp_pkt(u8 pdu_type);
// Bytes written to the receive characteristic: the platform delivers them as a receive event.
void moduleOutData(u8* data, u8 len);
const u8* get_ble_version(void);
const u8* GetFirmwareInfo(void);
// Sets the advertised name; 0 when taken, non-zero when the kit refuses it (empty or too long).
u8 ble_set_name(const u8* name, u8 len);

// The kit's start-up, once at board bring-up: it binds the GATT application and begins to
// advertise. Its link events come in on RADIO_IRQn, which the port enables and arms for sleep.
void radio_kit_start(void);

// The link as the platform uses it.
int radio_send_notification(const u8* data, u16 length);  // on the transmit characteristic
int radio_set_adv_data(const u8* data, u8 length);
// Advertising type, interval (units of 0.625 ms) and transmit power (dBm); 0 when taken.
int radio_set_advertising(u8 type, u16 interval, s8 power);
void radio_set_address(const u8* addr6);
const u8* radio_get_address(void);
u32 radio_get_random32(void);  // the kit's random source
void radio_forget_bonds(void);  // every central must pair again; the present link stays as it is

#ifdef __cplusplus
}
#endif
