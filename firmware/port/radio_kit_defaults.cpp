// Stand-ins for the BLE radio kit's entry points, so the image links without the kit: with them
// the board has no radio (no replies, notifications fail, no name, no token). Linking the kit
// replaces them; on the emulated chip the simulated kit answers at their addresses.
#include "radio_kit.h"

extern "C" {
__attribute__((weak)) void radio_kit_start(void) {}
__attribute__((weak)) void att_server_rdByGrTypeRspPrimaryService(u8, u16, u16, const u8*, u8) {}
__attribute__((weak)) void att_server_rd(u8, u8, u16, const u8*, u8) {}
__attribute__((weak)) void att_notFd(u8, u8, u16) {}
__attribute__((weak)) void ser_write_rsp_pkt(u8) {}
__attribute__((weak)) void moduleOutData(u8*, u8) {}
__attribute__((weak)) const u8* get_ble_version(void) { return reinterpret_cast<const u8*>(""); }
__attribute__((weak)) const u8* GetFirmwareInfo(void) { return reinterpret_cast<const u8*>(""); }
__attribute__((weak)) u8 ble_set_name(const u8*, u8) { return 1; }
__attribute__((weak)) int radio_send_notification(const u8*, u16) { return -1; }
__attribute__((weak)) int radio_set_adv_data(const u8*, u8) { return -1; }
// Without a radio there is nothing to configure, so nothing to refuse.
__attribute__((weak)) int radio_set_advertising(u8, u16, s8) { return 0; }
__attribute__((weak)) void radio_set_address(const u8*) {}
__attribute__((weak)) const u8* radio_get_address(void) {
  static const u8 none[6] = {0, 0, 0, 0, 0, 0};
  return none;
}
__attribute__((weak)) u32 radio_get_random32(void) { return 0; }
__attribute__((weak)) void radio_forget_bonds(void) {}

}
