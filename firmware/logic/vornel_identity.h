// Protocol A: a lock's BLE device address, derived from its key record's key, so that locks with
// keys of their own (lockkey's records) each advertise an address of their own and a phone holding
// the key can tell its lock. One function for the firmware and lockkey.
#pragma once
#include <string.h>

#include "aes128.h"
#include "lock_types.h"

// The address as the module holds it (most significant byte first): the first six bytes of the
// key's encryption of a fixed label, with the two top bits set as a static random address has.
inline void vornel_address_of_key(const u8* key, u8* addr6) {
  static const u8 kLabel[16] = {'v', 'o', 'r', 'n', 'e', 'l', ' ', 'a', 'd', 'd', 'r', 'e', 's', 's', 0, 0};
  u8 out[16];
  AES128_ECB_encrypt(kLabel, key, out);
  memcpy(addr6, out, 6);
  addr6[0] = static_cast<u8>(addr6[0] | 0xC0u);
}
