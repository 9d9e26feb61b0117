#include "key_record.h"

#include <algorithm>
#include <random>

namespace lockkey {

Record make_record(const phone::Key& key, const phone::Password& password) {
  Record r{};
  std::copy(key.begin(), key.end(), r.begin());
  std::copy(password.begin(), password.end(), r.begin() + 16);
  r[22] = 0x5A;
  r[23] = 0xA5;
  return r;
}

phone::Secrets random_secrets() {
  std::random_device dev;  // the operating system's source
  phone::Key key{};
  for (auto& b : key) b = static_cast<uint8_t>(dev());
  phone::Password pwd{};
  for (auto& c : pwd) c = static_cast<uint8_t>('0' + dev() % 10);
  return {key, pwd};
}

}  // namespace lockkey
