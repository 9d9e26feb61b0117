// The delivered build on the booted lock: phone protocol frames over BLE reach nothing, while a
// host frame over BLE is still answered.
#include <gtest/gtest.h>

#include "board.h"
#include "lock_fixture.h"
#include "phone_a.h"
#include "phone_b.h"
#include "phone_secrets.h"

namespace {

using DeliveredBuild = LockBoard;

TEST_F(DeliveredBuild, PhoneProtocolFramesGoNowhere) {
  phone::Secrets s;
  std::string err;
  ASSERT_TRUE(phone::read_secrets(LOCKFIRM_SECRETS, s, &err)) << err;
  board_.ble_connect();
  board_.run_for(0.2);
  const size_t from = board_.trace().lines().size();
  const auto token = phone::a::request(*s.key, 0x0300, {}, 0);
  board_.ble_write(std::vector<uint8_t>(token.begin(), token.end()));
  const auto unlock = phone::b::frames(0x0101, {})[0];
  board_.ble_write(std::vector<uint8_t>(unlock.begin(), unlock.end()));
  board_.run_for(0.5);
  // A host handshake over the same characteristic is answered.
  board_.ble_write({0xEF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x23, 0x13});
  board_.run_for(0.5);
  std::vector<std::string> notes;
  bool motor = false, key_record = false;
  for (size_t i = from; i < board_.trace().lines().size(); i++) {
    const auto& l = board_.trace().lines()[i];
    if (l.find("ble-notify ") != std::string::npos) notes.push_back(l.substr(l.find("ble-notify ") + 11));
    motor = motor || l.find("motor unlock") != std::string::npos;
  }
  for (const auto& l : board_.trace().lines()) key_record = key_record || l.find("default key") != std::string::npos;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "ef01ffffffff070003230066");
  EXPECT_FALSE(motor);
  EXPECT_FALSE(key_record);  // protocol A is not even started
  uint8_t rec[24];
  board_.flash().read(0x08023000u, rec, sizeof rec);
  EXPECT_EQ(rec[22] & rec[23], 0xFF);
}

}  // namespace
