// Protocol A's answers on the phone side: a block sealed under the lock's key is an answer, one
// sealed under another key is not (so blectl can say "wrong key?").
#include <gtest/gtest.h>

#include "aes128.h"
#include "phone_a.h"
#include "vornel_fsm.h"

namespace {

phone::a::Block seal(const phone::Key& key, uint16_t code, uint8_t first_data) {
  phone::a::Block plain{}, out{};
  plain[0] = static_cast<uint8_t>(code >> 8);
  plain[1] = static_cast<uint8_t>(code);
  plain[2] = first_data;
  AES128_ECB_encrypt(plain.data(), key.data(), out.data());
  return out;
}

TEST(PhoneA, AnswersUnderTheRightKeyOnly) {
  phone::Key key{}, other{};
  for (size_t i = 0; i < key.size(); i++) key[i] = static_cast<uint8_t>(i * 17 + 3), other[i] = static_cast<uint8_t>(i);
  const uint16_t codes[] = {phone::a::kAckCode, phone::a::response_code(CMD_VN_GET_BAT),
                            phone::a::response_code(CMD_VN_FP_ENROLL), phone::a::response_code(CMD_VN_WR_TOKEN)};
  for (uint16_t code : codes) {
    for (unsigned d = 0; d < 64; d++) {
      const auto block = seal(key, code, static_cast<uint8_t>(d));
      EXPECT_TRUE(phone::a::is_answer(phone::a::open(key, block.data()))) << code;
      EXPECT_FALSE(phone::a::is_answer(phone::a::open(other, block.data()))) << code << " " << d;
    }
  }
  // A code the protocol has no command for is no answer either.
  EXPECT_FALSE(phone::a::is_answer(phone::a::open(key, seal(key, 0x1234, 0).data())));
}

}  // namespace
