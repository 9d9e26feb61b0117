// The board layer on the booted lock: sleep, USB power, low battery, the boot-loader request,
// the boot message and the routing of BLE writes and serial bursts.
#include <ostream>
#include <regex>
#include <string>

#include "host_wire.h"
#include "lock_fixture.h"

namespace {

constexpr int kFinger = 7;
constexpr int kBadImage = 1000;  // the stand-in's capture fails for it

using Board = LockBoard;

// Virtual seconds of the first trace line since FROM matching PATTERN; negative when none.
double first_time(sim::Board& b, size_t from, const std::string& pattern) {
  const std::regex re(pattern);
  const auto& lines = b.trace().lines();
  for (size_t i = from; i < lines.size(); i++) {
    if (std::regex_search(lines[i], re)) return std::stod(lines[i].substr(2));
  }
  return -1;
}

TEST_F(Board, SleepsAtTheFirstWholeSecondAfterTheTouchGraceTime) {
  const size_t from = mark();
  touch(kFinger);
  const double released = board_.now_ns() / 1e9 - 0.7;
  board_.run_for(20.0);
  const double slept = first_time(board_, from, "T=\\S+ sleep$");
  ASSERT_GT(slept, 0) << dump_since(from);
  EXPECT_GE(slept, released + 15.0);
  EXPECT_LE(slept, released + 16.5);
  EXPECT_TRUE(seen_since(from, "lock task will sleep now"));

  const size_t woke = mark();
  touch(kFinger);
  EXPECT_TRUE(seen_since(woke, "T=\\S+ wake$"));
  EXPECT_TRUE(seen_since(woke, "motor unlock")) << "a touch wakes the board and is handled";
}

TEST_F(Board, UsbPowerKeepsTheBoardAwakeUntilUnplugged) {
  size_t from = mark();
  board_.set_usb(true);
  board_.run_for(60.0);
  EXPECT_TRUE(seen_since(from, "USB plugin"));
  EXPECT_TRUE(seen_since(from, "led red on"));
  EXPECT_FALSE(seen_since(from, "T=\\S+ sleep$"));

  from = mark();
  board_.set_usb(false);
  board_.run_for(17.0);
  EXPECT_TRUE(seen_since(from, "USB unplugin"));
  EXPECT_TRUE(seen_since(from, "led red off"));
  EXPECT_TRUE(seen_since(from, "T=\\S+ sleep$")) << dump_since(from);
}

TEST_F(Board, LowBatteryRefusesFingerprintWork) {
  board_.set_battery(2900);
  size_t from = mark();
  touch(kFinger);
  EXPECT_FALSE(seen_since(from, "motor unlock|dog_feed_count"));
  EXPECT_TRUE(seen_since(from, "led red on"));

  board_.set_battery(3600);
  from = mark();
  touch(kFinger);
  EXPECT_TRUE(seen_since(from, "motor unlock"));
}

TEST_F(Board, Pin16WithUsbForThreeSecondsRestartsIntoTheBootLoader) {
  board_.set_usb(true);
  board_.run_for(1.0);
  size_t from = mark();
  board_.set_pin16(true);
  board_.run_for(2.0);
  board_.set_pin16(false);
  board_.run_for(5.0);
  EXPECT_FALSE(seen_since(from, "reset bootloader")) << "two seconds are not enough";

  from = mark();
  board_.set_pin16(true);
  board_.run_for(3.5);
  EXPECT_TRUE(seen_since(from, "\\] reset$"));
  EXPECT_TRUE(seen_since(from, "reset bootloader")) << dump_since(from);
}

TEST_F(Board, Pin16WithoutUsbDoesNotRestart) {
  const size_t from = mark();
  board_.set_pin16(true);
  touch(kFinger);  // keeps the board awake for a while
  board_.run_for(5.0);
  EXPECT_FALSE(seen_since(from, "reset bootloader"));
}

TEST_F(Board, BootLogsItsIdentity) {
  EXPECT_TRUE(seen_since(0, "\\[BSP_initialize:\\d+\\] BSP_initialize$"));
  EXPECT_TRUE(seen_since(0, "\\[BSP_initialize:\\d+\\]\\[info\\] branch:"));
  EXPECT_TRUE(seen_since(0, "\\[BSP_initialize:\\d+\\]\\[info\\] compile date: "));
  EXPECT_TRUE(seen_since(0, "sys boot")) << "the clock starts at 0: its low four bits are clear";
}

class BootAt17 : public LockBoard {
 protected:
  BootAt17() : LockBoard({.clock_unix = 17}) {}
};

TEST_F(BootAt17, NoBootMessageWhenTheClocksLowBitsAreSet) {
  EXPECT_TRUE(seen_since(0, "BSP_initialize$"));
  EXPECT_FALSE(seen_since(0, "sys boot"));
}

TEST_F(Board, BleWritesUpToTwentyBytesAreRouted) {
  size_t from = mark();
  std::vector<uint8_t> frame(20, 0x11);
  frame[0] = 0xA5;
  frame[1] = 0x5A;
  frame[19] = 0x77;
  board_.ble_write(frame);
  board_.run_for(0.5);
  EXPECT_TRUE(seen_since(from, "receiver frame head is : 0xa55a, checksum : 0x77")) << dump_since(from);

  from = mark();
  board_.ble_write(std::vector<uint8_t>(21, 0x22));
  board_.run_for(0.5);
  EXPECT_TRUE(seen_since(from, "\\]\\[error\\] out of range"));
  EXPECT_FALSE(seen_since(from, "receiver frame head"));
}

TEST_F(Board, EachBleWriteIsRoutedWithItsOwnBytes) {
  const size_t from = mark();
  // Both writes arrive before the lock task runs either request.
  board_.ble_write({0x01, 0x02, 0x03});
  board_.ble_write({0x04, 0x05, 0x06});
  board_.run_for(0.5);
  EXPECT_TRUE(seen_since(from, "0x12, checksum : 0x3")) << dump_since(from);
  EXPECT_TRUE(seen_since(from, "0x45, checksum : 0x6"));
}

TEST_F(Board, SerialBurstEndsTheFingerLeaveWait) {
  enrol(kFinger);
  board_.run_for(20.0);
  size_t from = mark();
  board_.press(kBadImage);  // capture fails: no hold gesture, only the wait for the finger to leave
  board_.run_for(20.0);
  EXPECT_TRUE(seen_since(from, "detect fail"));
  EXPECT_FALSE(seen_since(from, "T=\\S+ sleep$")) << "the finger is still on the key";

  from = mark();
  board_.uart_receive({0x00});
  board_.run_for(20.0);
  EXPECT_TRUE(seen_since(from, "T=\\S+ sleep$")) << dump_since(from);
  board_.lift();
}

// Wake locks have owners. While a phone is connected, or USB power is present, every other holder
// takes and releases its own lock meanwhile: touches, the factory test run from the phone and its
// result shown until a touch clears it, a search whose time limit runs out. None of those
// releases ends the connection's or USB's hold; ending them does.
class Awake : public LockBoard {
 protected:
  void run_every_release(bool usb);
};

void Awake::run_every_release(bool usb) {
  sim::Board& b = board_;
  if (usb) b.set_usb(true);
  for (int round = 0; round < 2; round++) {
    b.ble_connect();
    b.run_for(0.5);
    hostwire::Bytes factory(20, 0);
    factory[0] = factory[1] = 0xA5;
    factory[2] = factory[19] = 5;
    b.ble_write(factory);
    b.run_for(8.0);
    if (usb) {
      b.ble_disconnect();
      b.run_for(0.5);
    }
    touch(kFinger);  // clears the factory test's result
    b.uart_receive(hostwire::command({0x25, 0, 0, 0, 0, 1, 1}));  // a search with a 1 s limit
    b.run_for(3.0);
  }
}

struct HolderCase {
  const char* name;
  bool usb;                    // USB power holds the board, else the connection does
  void (*end)(sim::Board& b);  // ends that hold
};

// The row by its name, so the test list stays the same from one build to the next.
void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

class AwakeHolder : public Awake, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(AwakeHolder, KeepsTheBoardAwakeThroughEveryOtherHoldersRelease) {
  const HolderCase c = GetParam();
  const size_t from = mark();
  run_every_release(c.usb);
  board_.run_for(40.0);
  EXPECT_TRUE(seen_since(from, "TestMode|item BT_TEST")) << dump_since(from);
  EXPECT_FALSE(seen_since(from, "T=\\S+ sleep$")) << dump_since(from);
  const size_t left = mark();
  c.end(board_);
  board_.run_for(20.0);
  EXPECT_TRUE(seen_since(left, "T=\\S+ sleep$")) << "ending the hold lets the board sleep";
}

INSTANTIATE_TEST_SUITE_P(
    Awake, AwakeHolder,
    ::testing::Values(HolderCase{"AConnection", false, [](sim::Board& b) { b.ble_disconnect(); }},
                      HolderCase{"UsbPower", true, [](sim::Board& b) { b.set_usb(false); }}),
    [](const ::testing::TestParamInfo<HolderCase>& i) { return std::string(i.param.name); });

}  // namespace
