// Events and requests the lock must not lose: an event in the moments between the decision to
// sleep and the sleep, host frames and BLE writes arriving while the lock task is busy, and an
// enrolment left armed when the board would sleep.
#include <string>
#include <vector>

#include "host_wire.h"
#include "lock_fixture.h"

namespace {

using hostwire::Bytes;

constexpr int kOwner = 7, kStranger = 8;
constexpr uint8_t kHandshake = 0x23, kIdNum = 0x1d, kSysPara = 0x0f, kResetSensorCfg = 0x28, kButton2 = 0x56,
                  kButton4 = 0x58, kIdList = 0x1f, kConfigEnroll = 0x24;
constexpr uint8_t kRefused = 0x00, kCommErr = 0x01;

class Events : public LockBoard {
 protected:
  // Runs until the lock task has logged its decision to sleep (it sleeps 20 ms later).
  void run_to_sleep_decision() {
    for (int ms = 0; ms < 60000; ms++) {
      board_.run_for(0.001);
      const auto& lines = board_.trace().lines();
      if (!lines.empty() && lines.back().find("lock task will sleep now") != std::string::npos) return;
    }
    FAIL() << "the board never decided to sleep";
  }
  std::vector<hostwire::Frame> sent(size_t from, const char* event = "uart-tx") {
    return hostwire::sent_frames(board_.trace().lines(), from, event);
  }
};

struct WindowEvent {
  const char* name;
  void (*inject)(sim::Board&);
  const char* work;  // trace line showing that the event was handled
};

TEST_F(Events, AnEventBetweenTheDecisionToSleepAndTheSleepIsHandledAtOnce) {
  const WindowEvent kEvents[] = {
      {"touch", [](sim::Board& b) { b.press(kStranger); }, "dog_feed_count"},
      {"usb", [](sim::Board& b) { b.set_usb(true); }, "USB plugin"},
      {"host frame", [](sim::Board& b) { b.uart_receive(hostwire::command({kHandshake})); }, "uart-tx ef01"},
      {"ble write", [](sim::Board& b) { b.ble_write(hostwire::command({kHandshake})); }, "ble-notify ef01"},
      {"ble connection", [](sim::Board& b) { b.ble_connect(); }, "status_printf.*bt_status=2"},
  };
  for (const WindowEvent& e : kEvents) {
    SCOPED_TRACE(e.name);
    board_.power_cycle();
    ASSERT_TRUE(board_.power_on());
    board_.run_for(14.0);
    run_to_sleep_decision();
    const size_t from = mark();
    e.inject(board_);
    board_.run_for(1.5);
    board_.lift();
    EXPECT_TRUE(seen_since(from, e.work)) << dump_since(from);
    if (std::string(e.name) == "ble connection") {
      EXPECT_FALSE(seen_since(from, "T=\\S+ sleep$")) << dump_since(from);
    }
    board_.set_usb(false);
    board_.ble_disconnect();
  }
}

// While a finger is held (the hold gesture blocks the lock task), requests pile up.
const uint8_t kCodes[] = {kHandshake, kIdNum, kSysPara, kResetSensorCfg, kButton2, kButton4, kIdList};
Bytes request_for(size_t i) {
  const uint8_t code = kCodes[i % sizeof kCodes];
  return code == kIdList ? hostwire::command({code, 0}) : hostwire::command({code});
}

TEST_F(Events, BurstsWhileTheLockIsBusyAreAnsweredOnceEachInArrivalOrder) {
  for (const char* channel : {"uart-tx", "ble-notify"}) {
    SCOPED_TRACE(channel);
    const bool ble = std::string(channel) == "ble-notify";
    if (ble) {
      board_.ble_connect();
      board_.run_for(0.5);
    }
    const size_t from = mark();
    board_.press(kStranger);
    board_.run_for(0.5);
    constexpr size_t kRequests = 10;
    for (size_t i = 0; i < kRequests; i++) {
      if (ble) {
        board_.ble_write(request_for(i));
      } else {
        board_.uart_receive(request_for(i));
      }
      board_.run_for(0.02);
    }
    board_.run_for(1.0);
    board_.lift();
    board_.run_for(2.0);
    const auto replies = sent(from, channel);
    ASSERT_EQ(replies.size(), kRequests) << dump_since(from);
    for (size_t i = 0; i < kRequests; i++)
      EXPECT_EQ(replies[i].payload.at(0), kCodes[i % sizeof kCodes]) << i;
  }
}

TEST_F(Events, AFloodBeyondTheQueueIsRefusedVisiblyAndStaysInOrder) {
  const size_t from = mark();
  board_.press(kStranger);
  board_.run_for(0.5);
  constexpr size_t kRequests = 40;
  for (size_t i = 0; i < kRequests; i++) {
    board_.uart_receive(request_for(i));
    board_.run_for(0.02);
  }
  board_.lift();
  board_.run_for(3.0);
  const auto replies = sent(from);
  ASSERT_EQ(replies.size(), kRequests) << dump_since(from);
  size_t refused = 0;
  for (size_t i = 0; i < kRequests; i++) {
    const Bytes& p = replies[i].payload;
    if (p == Bytes{kRefused, kCommErr}) {
      refused++;
    } else {
      EXPECT_EQ(p.at(0), kCodes[i % sizeof kCodes]) << i;
    }
  }
  EXPECT_GT(refused, 0u) << "more bursts than the queue holds";
  EXPECT_LT(refused, kRequests);
}

// An enrolment left armed must not outlive the board's sleep: a stranger's touches an hour later
// enrol nothing, whether the hold gesture or the host armed it.
TEST_F(Events, AnAbandonedEnrolmentExpiresAcrossSleep) {
  for (const bool by_host : {false, true}) {
    SCOPED_TRACE(by_host ? "host, no time limit" : "hold gesture");
    board_.power_cycle();
    ASSERT_TRUE(board_.power_on());
    board_.run_for(2.0);
    size_t from = mark();
    if (by_host) {
      board_.uart_receive(hostwire::command({kConfigEnroll, 0, 3, 2, 0}));
      board_.run_for(0.5);
    } else {
      hold(kOwner, 6.0);
    }
    ASSERT_TRUE(seen_since(from, "enroll fid|0700032433")) << dump_since(from);
    board_.run_for(3600.0);
    EXPECT_TRUE(seen_since(from, "T=\\S+ sleep$")) << "the board sleeps at last";
    from = mark();
    for (int i = 0; i < 4; i++) touch(kStranger);
    EXPECT_FALSE(seen_since(from, "evnet = (0|148)")) << dump_since(from);
  }
}

}  // namespace
