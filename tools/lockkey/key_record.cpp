/*
 * Lays out a lock's key record, derives the printable address from a key and draws fresh secrets.
 */
#include "key_record.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "vornel_identity.h"

namespace lockkey {

Record make_record(const phone::Key& key, const phone::Password& password) {
  Record r{};
  std::copy(key.begin(), key.end(), r.begin());
  // The password takes bytes 16 to 21, right up to the marker in 22 and 23.
  std::copy(password.begin(), password.end(), r.begin() + 16);
  r[22] = static_cast<uint8_t>(DATA_VFY_KEY);
  r[23] = static_cast<uint8_t>(DATA_VFY_KEY >> 8);
  return r;
}

std::string lock_address(const phone::Key& key) {
  uint8_t a[6];
  vornel_address_of_key(key.data(), a);
  // Six digit pairs, five colons and the closing zero: 12 + 5 + 1 = 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

phone::Secrets random_secrets() {
  std::random_device dev;  // the operating system's source
  phone::Key key{};
  for (auto& b : key) b = static_cast<uint8_t>(dev());
  phone::Password pwd{};
  for (auto& c : pwd) c = static_cast<uint8_t>('0' + dev() % 10);
  return {key, pwd, {}};
}

}  // namespace lockkey
