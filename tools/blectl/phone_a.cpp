#include "phone_a.h"

#include <cstring>

#include "aes128.h"
#include "vornel_fsm.h"

namespace phone::a {

Block request(const Key& key, uint16_t cmd, const std::vector<uint8_t>& params, uint32_t token) {
  Block plain{};
  plain[0] = static_cast<uint8_t>(cmd >> 8);
  plain[1] = static_cast<uint8_t>(cmd);
  plain[12] = static_cast<uint8_t>(token >> 24);
  plain[13] = static_cast<uint8_t>(token >> 16);
  plain[14] = static_cast<uint8_t>(token >> 8);
  plain[15] = static_cast<uint8_t>(token);
  for (size_t i = 0; i < params.size() && 2 + i < plain.size(); i++) plain[2 + i] = params[i];
  Block out{};
  AES128_ECB_encrypt(plain.data(), key.data(), out.data());
  return out;
}

Reply open(const Key& key, const uint8_t* block) {
  Block plain{};
  AES128_ECB_decrypt(block, key.data(), plain.data());
  Reply r;
  r.code = static_cast<uint16_t>(plain[0] << 8 | plain[1]);
  std::memcpy(r.data.data(), plain.data() + 2, r.data.size());
  return r;
}

uint16_t response_code(uint16_t cmd) { return static_cast<uint16_t>(CMD_RES(cmd)); }

}  // namespace phone::a
