// The kit's entry points as the firmware image binds them: each goes to the kit of the board
// the image runs on.
#include "board.h"
#include "radio_kit.h"
#include "sim_kit.h"

using sim::Board;

// Looked up at each call, so the call reaches whichever board is current then; one must be.
static sim::RadioKit& kit() { return Board::current()->radio(); }

extern "C" {

// The kit keeps the pointer, so the table must stay valid until the next attach or chip reset.
void sim_hw_radio_attach(const sim_radio_app* app) { kit().attach(app); }

// Serves both a central's request and the kit's own service collection; the kit tells them apart
// by pdu_type.
void att_server_rdByGrTypeRspPrimaryService(u8 pdu_type, u16 st_hd, u16 end_hd, const u8* uuid, u8 uuid_len) {
  kit().rsp_primary_service(pdu_type, st_hd, end_hd, uuid, uuid_len);
}
void att_server_rd(u8 pdu_type, u8 attOpcode, u16 att_hd, const u8* attValue, u8 datalen) {
  kit().rsp_read(pdu_type, attOpcode, att_hd, attValue, datalen);
}
void att_notFd(u8 pdu_type, u8 attOpcode, u16 attHd) { kit().rsp_not_found(pdu_type, attOpcode, attHd); }
void ser_write_rsp_pkt(u8 pdu_type) { kit().rsp_write(pdu_type); }
void moduleOutData(u8* data, u8 len) { kit().out_data(data, len); }
const u8* get_ble_version(void) { return reinterpret_cast<const u8*>("simkit 1.0"); }
const u8* GetFirmwareInfo(void) { return reinterpret_cast<const u8*>("simkit-fw 1.0.0"); }
// Returns 0 when taken, 1 for an empty or too long name.
u8 ble_set_name(const u8* name, u8 len) { return kit().set_name(name, len); }

// Returns -1 without a link; longer data is cut to the MTU less 3.
int radio_send_notification(const u8* data, u16 length) { return kit().notify(data, length); }
int radio_set_adv_data(const u8* data, u8 length) { return kit().set_adv_data(data, length); }
void radio_set_address(const u8* addr6) { kit().set_address(addr6); }
const u8* radio_get_address(void) { return kit().address().data(); }
u32 radio_get_random32(void) { return Board::current()->radio_hookup().random32(); }
// Leaves the power-up count alone and writes nothing when no bond exists.
void radio_forget_bonds(void) { kit().forget_bonds(); }

}  // extern "C"
