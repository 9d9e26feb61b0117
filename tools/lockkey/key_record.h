// Protocol A's 24-byte key record as the lock keeps it (at VN_KEY_RECORD_ADDR): the key, the
// password and the initialised marker, little-endian.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "phone_secrets.h"
#include "vornel_fsm.h"  // protocol A's firmware side: the record's place and form

namespace lockkey {

constexpr uint32_t kRecordAddress = VN_KEY_RECORD_ADDR;
using Record = std::array<uint8_t, VN_KEY_RECORD_LEN>;

Record make_record(const phone::Key& key, const phone::Password& password);
// The BLE address the lock with KEY advertises, as a phone shows it: "C3:1A:...".
std::string lock_address(const phone::Key& key);
// A key and a six-digit password from the system's random source.
phone::Secrets random_secrets();

}  // namespace lockkey
