// The factory test on the booted lock: the BLE run and its result frames, the wired run, and the
// refusal over BLE once a finger is enrolled (the run opens the latch).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "host_wire.h"
#include "lock_fixture.h"

using hostwire::Bytes;

namespace {

Bytes test_frame(uint8_t item, uint8_t checksum_delta = 0) {
  Bytes f(20, 0);
  f[0] = f[1] = 0xA5;
  f[2] = item;
  f[19] = static_cast<uint8_t>(item + checksum_delta);
  return f;
}

// A result frame as the lock notifies it: A5 A5, result code, result byte, zeros, checksum.
std::string result_frame(uint8_t res, uint8_t result) {
  Bytes f(20, 0);
  f[0] = f[1] = 0xA5;
  f[2] = res;
  f[3] = result;
  f[19] = static_cast<uint8_t>(res + result);
  return hostwire::hex(f);
}

class FactoryBoard : public LockBoard {
 protected:
  void ble(const Bytes& bytes) {
    board_.ble_write(bytes);
    board_.run_for(0.1);
  }
};

TEST_F(FactoryBoard, BleRunReportsEveryItemAndLeavesTheBlueResultFlashing) {
  board_.ble_connect();
  board_.run_for(0.5);
  const size_t from = mark();
  ble(test_frame(5));  // names the fingerprint item; the whole sequence runs
  board_.run_for(6.0);

  EXPECT_THAT(since(from, "ble-notify (.*)"),
              ::testing::ElementsAre(result_frame(228, 1), result_frame(228, 0), result_frame(229, 1),
                                     result_frame(229, 0), result_frame(230, 0xF0),
                                     // the separately flashed engine reports no sensor id: 0xFF
                                     result_frame(230, 0xFF), result_frame(233, 1)))
      << dump_since(from);
  EXPECT_THAT(since(from, "log .*item (\\w+)"),
              ::testing::ElementsAre("INIT_SENSOR_TEST", "ADC_TEST", "LED_TEST", "MOTOR_TEST", "FP_TEST", "BT_TEST"));
  EXPECT_THAT(since(from, "led (\\w+) on"), ::testing::IsSupersetOf({"red", "green", "blue"}));
  EXPECT_EQ(since(from, "motor unlock").size(), 1u);

  // After the run the BLE result shows every second until the key is touched.
  const size_t after = mark();
  board_.run_for(3.0);
  EXPECT_GE(since(after, "led blue on").size(), 2u) << dump_since(after);
  touch(3, 1.2);  // held across a status tick, which is where the result is cleared
  board_.run_for(1.0);
  const size_t cleared = mark();
  board_.run_for(3.0);
  EXPECT_TRUE(since(cleared, "led blue on").empty()) << dump_since(cleared);
}

TEST_F(FactoryBoard, BatteryItemPassesFrom3300To4095) {
  // The battery result reaches the wired host only when it fails: stage 2.
  struct Case {
    uint16_t battery;
    Bytes reply;
  } cases[] = {{3299, {0x36, 0x02}}, {3300, {0x36, 0x00}}, {4095, {0x36, 0x00}}};
  for (const auto& c : cases) {
    board_.set_battery(c.battery);
    const size_t from = mark();
    board_.uart_receive(hostwire::command({0x36}));
    board_.run_for(6.0);
    const auto frames = hostwire::sent_frames(board_.trace().lines(), from);
    ASSERT_FALSE(frames.empty()) << dump_since(from);
    EXPECT_EQ(frames[0].payload, c.reply) << "battery " << c.battery;
  }
}

TEST_F(FactoryBoard, WrongChecksumIsLoggedAndUnanswered) {
  board_.ble_connect();
  board_.run_for(0.5);
  const size_t from = mark();
  ble(test_frame(0, 1));
  board_.run_for(6.0);
  EXPECT_FALSE(since(from, "\\[error\\] check sum error!").empty()) << dump_since(from);
  EXPECT_TRUE(since(from, "ble-notify|motor unlock").empty()) << dump_since(from);
}

TEST_F(FactoryBoard, WithAFingerEnrolledOnlyTheWiredLineRunsIt) {
  enrol(7);
  board_.ble_connect();
  board_.run_for(0.5);

  // Over BLE: the A5 A5 frame is refused without an answer, the host commands that start it
  // with [code, PS_MUST_VERIFY_PWD] while no enrolled finger has just matched.
  {
    const size_t from = mark();
    ble(test_frame(0));
    board_.run_for(6.0);
    EXPECT_EQ(since(from, "factory test refused").size(), 1u) << dump_since(from);
    EXPECT_TRUE(since(from, "ble-notify|motor unlock|item ").empty()) << dump_since(from);
  }
  for (const uint8_t code : {0x36, 0x21}) {
    const size_t from = mark();
    ble(hostwire::command({code}));
    board_.run_for(6.0);
    EXPECT_EQ(since(from, "ble-notify .*070003" + hostwire::hex({code, 0x21})).size(), 1u) << dump_since(from);
    EXPECT_TRUE(since(from, "motor unlock|item ").empty()) << dump_since(from);
  }

  // Over the wired UART it runs as always.
  const size_t from = mark();
  board_.uart_receive(hostwire::command({0x36}));
  board_.run_for(6.0);
  EXPECT_EQ(since(from, "motor unlock").size(), 1u) << dump_since(from);
  const auto frames = hostwire::sent_frames(board_.trace().lines(), from);
  ASSERT_EQ(frames.size(), 1u) << dump_since(from);
  EXPECT_EQ(frames[0].payload, (Bytes{0x36, 0x00}));
  EXPECT_TRUE(since(from, "ble-notify").empty());
}

}  // namespace
