// Over BLE, the host commands that change who can open the lock, credentials or parameters, or
// reveal fingerprint data or flash contents wait for the owner: an enrolled finger matched on the
// lock within the last minute, or no finger enrolled at all. Status reads stay open, and the wired
// line is unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "host_wire.h"
#include "lock_fixture.h"

namespace {

using hostwire::Bytes;
using Replies = std::vector<std::string>;

constexpr int kOwner = 7, kStranger = 8;
constexpr uint8_t kEnroll = 0x01, kSearch = 0x04, kVfyPwd = 0x13, kConfigMatch = 0x25,
                  kFactoryTestVfy = 0x35, kUpload = 0x0a, kDeleteId = 0x0c, kEmpty = 0x0d, kSetSysPara = 0x0e,
                  kSetPwd = 0x12, kSetAddr = 0x15, kIdNum = 0x1d, kIdList = 0x1f, kInitSystem = 0x21,
                  kHandshake = 0x23, kConfigEnroll = 0x24, kSwitchProtocol = 0x27, kReadBoardCfg = 0x37,
                  kWriteBoardCfg = 0x38, kDebugPrintEn = 0x40, kReadAllFlash = 0x48, kBurnTime = 0x49;
constexpr uint8_t kOk = 0x00, kMustVerify = 0x21, kResponse = 0x33;

std::string ack(const Bytes& payload) { return hostwire::ack_hex(hostwire::kDefaultAddress, payload); }

class Guard : public LockBoard {
 protected:
  void SetUp() override {
    LockBoard::SetUp();
    board_.ble_connect();
    board_.run_for(0.5);
  }
  Replies over(const char* channel, const Bytes& payload, double seconds = 0.5) {
    const size_t from = board_.trace().lines().size();
    const Bytes f = hostwire::frame(hostwire::kAnyDevice, hostwire::kCommand, payload);
    if (std::string(channel) == "ble-notify") {
      board_.ble_write(f);
    } else {
      board_.uart_receive(f);
    }
    board_.run_for(seconds);
    return hostwire::sent_since(board_.trace().lines(), from, channel);
  }
  Replies ble(const Bytes& p) { return over("ble-notify", p); }
  Replies uart(const Bytes& p) { return over("uart-tx", p); }
  void enrol_owner() {
    enrol(kOwner);
    ASSERT_EQ(uart({kIdNum}), Replies{ack({kIdNum, kOk, 0, 1})});
  }
};

// Requests that need the owner over BLE, each short enough for one write.
const std::vector<Bytes> kOwnerOnly = {
    {kEnroll, 0, 1},
    {kConfigEnroll, 0, 2, 2, 10},
    {kDeleteId, 0, 0},
    {kEmpty},
    {kSetPwd, 1, 2, 3, 4},
    {kSetAddr, 1, 2, 3, 4},
    {kSetSysPara, 0x06, 1},
    {kSwitchProtocol, 2, 1},
    {kWriteBoardCfg, 2, 1, 2, 3, 4},
    {kDebugPrintEn, 1},
    {kInitSystem},
    {kUpload, 1},
    {kReadAllFlash},
    {kBurnTime},
    {kSearch},
    {kConfigMatch, 0, 0, 0, 0, 0, 0},
    {kVfyPwd, 0, 0, 0, 0},
    {kFactoryTestVfy, 0, 0, 0, 0},
};

TEST_F(Guard, WithoutTheOwnersFingerBleChangesNothingAndReadsStayOpen) {
  enrol_owner();
  board_.run_for(61.0);  // past the minute of the enrolment's last touch
  touch(kStranger);      // a finger that does not match opens nothing
  for (const Bytes& request : kOwnerOnly) {
    EXPECT_EQ(ble(request), Replies{ack({request[0], kMustVerify})}) << int(request[0]);
  }
  // Nothing changed: one finger, no password, the default address (replies carry it).
  EXPECT_EQ(uart({kIdNum}), Replies{ack({kIdNum, kOk, 0, 1})});
  EXPECT_EQ(uart({kHandshake}), Replies{ack({kHandshake, kOk})}) << "no password was set";
  // No search was armed: the owner's next touch opens the lock.
  const size_t from = board_.trace().lines().size();
  touch(kOwner);
  EXPECT_FALSE(hostwire::sent_since(board_.trace().lines(), from, "motor").empty());

  // Status reads stay open over BLE.
  EXPECT_EQ(ble({kHandshake}), Replies{ack({kHandshake, kOk})});
  EXPECT_EQ(ble({kIdNum}), Replies{ack({kIdNum, kOk, 0, 1})});
  EXPECT_EQ(ble({kReadBoardCfg}).size(), 3u) << "three groups";
  EXPECT_FALSE(ble({kIdList, 0}).empty());
}

TEST_F(Guard, TheOwnersFingerOpensBleForAMinute) {
  enrol_owner();
  board_.run_for(61.0);
  EXPECT_EQ(ble({kEnroll, 0, 1}), Replies{ack({kEnroll, kMustVerify})});
  touch(kOwner);
  EXPECT_EQ(ble({kEnroll, 0, 1}), Replies{ack({kEnroll, kResponse})});
  EXPECT_EQ(ble({kSetAddr, 0xFF, 0xFF, 0xFF, 0xFF}), Replies{ack({kSetAddr, kOk})});
  board_.run_for(60.0);
  EXPECT_EQ(ble({kEmpty}), Replies{ack({kEmpty, kMustVerify})}) << "the minute is over";
  EXPECT_EQ(uart({kIdNum}), Replies{ack({kIdNum, kOk, 0, 1})});
}

TEST_F(Guard, ALockWithNoFingerEnrolledAndTheWiredLineAreOpen) {
  EXPECT_EQ(ble({kEmpty}), Replies{ack({kEmpty, kOk})});
  EXPECT_EQ(ble({kEnroll, 0, 1}), Replies{ack({kEnroll, kResponse})});
  for (int i = 0; i < 4; i++) touch(kOwner);
  board_.run_for(61.0);
  EXPECT_EQ(ble({kDeleteId, 0, 1}), Replies{ack({kDeleteId, kMustVerify})});
  EXPECT_EQ(uart({kDeleteId, 0, 1}), Replies{ack({kDeleteId, kOk})}) << "the wire is unchanged";
  EXPECT_EQ(uart({kIdNum}), Replies{ack({kIdNum, kOk, 0, 0})});
}

}  // namespace
