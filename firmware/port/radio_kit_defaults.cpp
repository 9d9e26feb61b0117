// Stand-ins for the BLE radio kit's entry points, so the image links without the kit: with them
// the board has no radio (notifications fail, no name, no random source and so no token). Linking the kit replaces them.
#include "lock_types.h"

extern "C" {
__attribute__((weak)) int radio_send_notification(const u8*, u16) { return -1; }
__attribute__((weak)) int radio_set_adv_data(const u8*, u8) { return -1; }
__attribute__((weak)) int radio_set_device_name(const u8*, u8) { return -1; }
__attribute__((weak)) const u8* radio_get_address(void) {
  static const u8 none[6] = {0, 0, 0, 0, 0, 0};
  return none;
}
__attribute__((weak)) u32 radio_get_random32(void) { return 0; }
}
