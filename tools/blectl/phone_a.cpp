/*
 * Builds and opens protocol A's 16-byte blocks, each a single AES-128 block under the device key.
 * request() seals a command with its parameters and token; open() reverses this for a reply
 * without judging the result. Since decryption itself cannot fail, is_answer() tells by the code
 * whether the key fitted.
 */
#include "phone_a.h"

#include <cstring>

#include "aes128.h"
#include "vornel_fsm.h"  // protocol A's firmware side

namespace phone::a {

Block request(const Key& key, uint16_t cmd, const std::vector<uint8_t>& params, uint32_t token) {
  Block plain{};
  plain[0] = static_cast<uint8_t>(cmd >> 8);
  plain[1] = static_cast<uint8_t>(cmd);
  plain[12] = static_cast<uint8_t>(token >> 24);
  plain[13] = static_cast<uint8_t>(token >> 16);
  plain[14] = static_cast<uint8_t>(token >> 8);
  plain[15] = static_cast<uint8_t>(token);
  // Runs after the token is in place, so ten parameters leave it intact and an eleventh replaces
  // byte 12. Parameters beyond the fourteenth are dropped.
  for (size_t i = 0; i < params.size() && 2 + i < plain.size(); i++) plain[2 + i] = params[i];
  Block out{};
  AES128_ECB_encrypt(plain.data(), key.data(), out.data());
  return out;
}

Reply open(const Key& key, const uint8_t* block) {
  Block plain{};
  AES128_ECB_decrypt(block, key.data(), plain.data());
  Reply r;
  // Codes travel high byte first: 80 00 is 0x8000, the acknowledgement.
  r.code = static_cast<uint16_t>(plain[0] << 8 | plain[1]);
  std::memcpy(r.data.data(), plain.data() + 2, r.data.size());
  return r;
}

uint16_t response_code(uint16_t cmd) { return static_cast<uint16_t>(CMD_RES(cmd)); }

bool is_answer(const Reply& reply) {
  // A command missing here would have its reply taken for a block under another key. The 37 codes
  // and the acknowledgement cover at most 38 of 65536 values, hence the odds given in the header.
  static constexpr uint16_t kCommands[] = {
      CMD_VN_QUERY_DBG,        CMD_VN_OPEN_DBG,          CMD_VN_CLOSE_DBG,        CMD_VN_INTERACT_DBG,
      CMD_VN_WR_FACTORY_CFG,   CMD_VN_RD_FACTORY_CFG,    CMD_VN_WR_USER_DATA,     CMD_VN_RD_USER_DATA,
      CMD_VN_WR_TOKEN,         CMD_VN_SET_DATE,          CMD_VN_GET_DATE,         CMD_VN_GET_BAT,
      CMD_VN_MOD_BT_NAME,      CMD_VN_MOD_AES_SKEY_L,    CMD_VN_MOD_AES_SKEY_H,   CMD_VN_MOD_UNLOCK_PWD_O,
      CMD_VN_MOD_UNLOCK_PWD_N, CMD_VN_UNLOCK,            CMD_VN_LOCK,             CMD_VN_LOCK_MUAL,
      CMD_VN_GET_LOCK_STE,     CMD_VN_SYSTEM_RESET,      CMD_VN_GET_FINGER_NUM,   CMD_VN_GET_FP_ATTR,
      CMD_VN_MOD_FP_ATTR,      CMD_VN_FP_ENROLL,         CMD_VN_FP_ENROLL_CANCEL, CMD_VN_FP_AUTHENTICATE,
      CMD_VN_FP_DELETE,        CMD_VN_FP_CALIBRATE,      CMD_VN_GET_RECORD_NUM,   CMD_VN_GET_RECORD,
      CMD_VN_GET_RECORD_2,     CMD_VN_CLR_RECORD,        CMD_VN_GET_FROZEN,       CMD_VN_GET_FROZEN_2,
      CMD_VN_COMM,
  };
  if (reply.code == kAckCode) return true;
  for (uint16_t c : kCommands)
    if (reply.code == response_code(c)) return true;
  return false;
}

}  // namespace phone::a
