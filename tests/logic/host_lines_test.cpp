// The host's serial line and a phone's BLE link side by side: where a request ends on the serial
// line (a pause inside a frame does not end it), and which line hears the answers of work a
// request started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_lock_fixture.h"

namespace {

using hostwire::Bytes;
using Replies = std::vector<std::string>;
using namespace hostcodes;

class HostLines : public HostLock {
 protected:
  void connect_phone() {
    board_.ble_connect();
    board_.run_for(0.5);
  }
  // A request from the phone, and what each line heard meanwhile.
  struct Heard {
    Replies ble, uart;
  };
  Heard phone(const hostwire::Bytes& payload, double seconds = 0.5) {
    const size_t from = mark();
    board_.ble_write(hostwire::frame(hostwire::kAnyDevice, hostwire::kCommand, payload));
    board_.run_for(seconds);
    return {sent(from, "ble-notify"), sent(from)};
  }
  Heard touch_heard(int finger) {
    const size_t from = mark();
    touch(finger);
    return {sent(from, "ble-notify"), sent(from)};
  }
  // BYTES on the serial line with a pause of PAUSE seconds after the first AFTER of them.
  Replies send_with_pause(const Bytes& bytes, size_t after, double pause) {
    const size_t from = mark();
    const double byte_time = 10.0 / board_.uart_baud();
    board_.uart_receive(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(after)));
    board_.run_for(byte_time * static_cast<double>(after) + pause);
    board_.uart_receive(Bytes(bytes.begin() + static_cast<long>(after), bytes.end()));
    board_.run_for(0.5);
    return sent(from);
  }
};

const Bytes kHandshakeFrame = hostwire::frame(hostwire::kAnyDevice, hostwire::kCommand, {kHandshake});

struct PauseCase {
  const char* name;
  Bytes bytes;
  size_t after;
  double pause;
  Replies replies;
};

TEST_F(HostLines, APauseShorterThanTheGapDoesNotEndTheRequest) {
  const Replies ok = {ack({kHandshake, kOk})};
  const Bytes two = hostwire::cat(kHandshakeFrame, hostwire::frame(hostwire::kAnyDevice, hostwire::kCommand, {kIdNum}));
  const PauseCase cases[] = {
      {"2 ms after the frame head", kHandshakeFrame, 2, 0.002, ok},
      {"2 ms after the PID", kHandshakeFrame, 7, 0.002, ok},
      {"2 ms before the checksum", kHandshakeFrame, 10, 0.002, ok},
      {"18 ms after the length", kHandshakeFrame, 9, 0.018, ok},
      // Two requests with a pause between them are two requests, each answered.
      {"2 ms between two frames", two, kHandshakeFrame.size(), 0.002, {ack({kHandshake, kOk}), ack({kIdNum, kOk, 0, 0})}},
      // Without a pause they are one burst, of which only the first frame runs.
      {"two frames back to back", two, kHandshakeFrame.size(), 0.0, ok},
      // A stray byte just before a frame (a port being opened) does not swallow the frame.
      {"a stray byte 7 ms before a frame", hostwire::cat(Bytes{0x00}, kHandshakeFrame), 1, 0.007, ok},
  };
  for (const PauseCase& c : cases) {
    EXPECT_EQ(send_with_pause(c.bytes, c.after, c.pause), c.replies) << c.name;
  }
}

TEST_F(HostLines, APauseLongerThanTheGapDropsThePartialFrameAndTheLineRecovers) {
  // The part before the pause is too short for a frame; the part after has no frame head.
  EXPECT_EQ(send_with_pause(kHandshakeFrame, 7, 0.030), Replies{ack({0x00, kFrameLengthErr})});
  EXPECT_EQ(request({kHandshake}), Replies{ack({kHandshake, kOk})});
}

constexpr uint8_t kDeviceReady = 0x22, kResetSensorConfig = 0x28, kIsFingerLeave = 0x50, kReadAllFlash = 0x48,
                  kCommandErr = 0x28;

// The host's search waits on the serial line; the phone's status read is answered on BLE, its
// commands that would end the search are refused, and the touch answers the host.
TEST_F(HostLines, APhoneReadsBesideTheHostsSearchAndTheHostGetsItsResult) {
  enrol_id5();
  connect_phone();
  ASSERT_EQ(request({kSearch}), Replies{ack({kSearch, kResponse, 0, 0})});
  Heard h = phone({kIdNum});
  EXPECT_EQ(h.ble, Replies{ack({kIdNum, kOk, 0, 1})});
  EXPECT_EQ(h.uart, Replies{});
  h = phone({kResetSensorConfig});
  EXPECT_EQ(h.ble, Replies{ack({kResetSensorConfig, kCommandErr})});
  const size_t from = mark();
  h = touch_heard(7);
  EXPECT_EQ(h.uart, Replies{ack({kSearch, kOk, 0, 5, 0, 0})});
  EXPECT_EQ(h.ble, Replies{});
  EXPECT_FALSE(seen_since(from, "motor unlock")) << "the touch fed the search, it did not open";
}

// The host's enrolment: progress goes to the serial line whatever the phone sends, DEVICE_READY
// from the phone does not wipe the placements made, and a phone leaving does not end it.
TEST_F(HostLines, TheHostsEnrolmentKeepsItsLineThroughThePhonesRequestsAndDisconnection) {
  connect_phone();
  ASSERT_EQ(request({kEnroll, 0, 3}), Replies{ack({kEnroll, kResponse})});
  EXPECT_EQ(touch_heard(7).uart, Replies{ack({kEnroll, kNoError})});
  Heard h = phone({kDeviceReady});
  ASSERT_EQ(h.ble.size(), 1u);
  EXPECT_EQ(h.ble[0].substr(0, 20), ack({kDeviceReady, 0, 0, 0}).substr(0, 20));
  EXPECT_EQ(phone({kIsFingerLeave}).ble, Replies{ack({kIsFingerLeave, kCommandErr})});
  EXPECT_EQ(touch_heard(7).uart, Replies{ack({kEnroll, kNoError})});
  board_.ble_disconnect();
  board_.run_for(0.5);
  EXPECT_EQ(touch_heard(7).uart, Replies{ack({kEnroll, kNoError})});
  const Heard last = touch_heard(7);
  EXPECT_EQ(last.uart, Replies{ack({kEnroll, kOk})}) << "four placements in all: none was wiped";
  EXPECT_EQ(last.ble, Replies{});
  Bytes list(34, 0x00);
  list[0] = kIdList;
  list[2] = 0x08;  // id 3
  EXPECT_EQ(request({kIdList, 0}), Replies{ack(list)});
}

// DEVICE_READY during an enrolment answers without initialising the engine again: the placements
// made still count, so another finger's placement is still refused.
TEST_F(HostLines, DeviceReadyDuringAnEnrolmentKeepsItsProgress) {
  ASSERT_EQ(request({kEnroll, 0, 3}), Replies{ack({kEnroll, kResponse})});
  EXPECT_EQ(touch_heard(7).uart, Replies{ack({kEnroll, kNoError})});
  const Replies ready = request({kDeviceReady});
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].substr(0, 20), ack({kDeviceReady, 0, 0, 0}).substr(0, 20)) << "answered";
  EXPECT_EQ(touch_heard(8).uart, Replies{ack({kEnroll, kEnrollErr})});
}

// The phone's search: the host reads beside it and may not take it over; the phone hears the
// result. A second search the phone leaves during ends without a reply, and touches open again.
TEST_F(HostLines, ThePhonesSearchAnswersThePhoneAndEndsWhenThePhoneLeaves) {
  enrol_id5();
  connect_phone();
  touch(7);  // the owner at the lock: the phone may search
  ASSERT_EQ(phone({kSearch}).ble, Replies{ack({kSearch, kResponse, 0, 0})});
  EXPECT_EQ(request({kHandshake}), Replies{ack({kHandshake, kOk})});
  EXPECT_EQ(request({kDeleteId, 0, 5}), Replies{ack({kDeleteId, kCommandErr})});
  Heard h = touch_heard(7);
  EXPECT_EQ(h.ble, Replies{ack({kSearch, kOk, 0, 5, 0, 0})});
  EXPECT_EQ(h.uart, Replies{});

  ASSERT_EQ(phone({kSearch}).ble, Replies{ack({kSearch, kResponse, 0, 0})});
  board_.ble_disconnect();
  board_.run_for(0.5);
  const size_t from = mark();
  h = touch_heard(7);
  EXPECT_TRUE(h.ble.empty() && h.uart.empty());
  EXPECT_TRUE(seen_since(from, "motor unlock")) << "the search ended with the phone";
}

// The flash dump takes its acknowledgements from the serial line: over BLE it is refused at once
// and the lock goes on serving.
TEST_F(HostLines, TheFlashDumpOverBleIsRefusedAtOnce) {
  connect_phone();
  EXPECT_EQ(phone({kReadAllFlash}).ble, Replies{ack({kReadAllFlash, kCommandErr})});
  EXPECT_EQ(request({kHandshake}), Replies{ack({kHandshake, kOk})});
}

}  // namespace
