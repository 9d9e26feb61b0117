// Protocol A blocks on the phone side: a request is the command code, up to ten parameter bytes
// and the connection token, encrypted under the device key; a reply decrypts to a response code
// and fourteen data bytes.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "phone_secrets.h"

namespace phone::a {

using Block = std::array<uint8_t, 16>;

struct Reply {
  uint16_t code = 0;  // response code: CMD_RES of the reply type
  std::array<uint8_t, 14> data{};
};

// PARAMS go to bytes 2 on (at most 14; those from byte 12 replace the token).
Block request(const Key& key, uint16_t cmd, const std::vector<uint8_t>& params, uint32_t token);
Reply open(const Key& key, const uint8_t* block);
uint16_t response_code(uint16_t cmd);  // what a reply to CMD carries
// True when REPLY decrypted to an acknowledgement or to the response code of a command of the
// protocol: a block sealed under another key decrypts to neither (but for odds of about 1 in 2000).
bool is_answer(const Reply& reply);
constexpr uint16_t kAckCode = 0x8000;  // the acknowledgement's response code

}  // namespace phone::a
