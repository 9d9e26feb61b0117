// The fingerprint workflow on the booted lock: first finger, hold gestures, verification,
// enrolment placements and the ways an enrolment ends.
#include <ostream>
#include <string>

#include "lock_fixture.h"
#include "standin_engine.h"

namespace {

constexpr int kFinger = 7;
constexpr int kStranger = 8;
constexpr int kRejected = sim::kEngineRejectFirst;

using Fingerprint = LockBoard;

TEST_F(Fingerprint, FirstFingerOpensEnrolsIdZeroAndKeepsItAcrossRestart) {
  size_t from = mark();
  touch(kStranger);
  EXPECT_TRUE(seen_since(from, "motor unlock"));
  EXPECT_TRUE(seen_since(from, "beep 2"));
  EXPECT_TRUE(seen_since(from, "led blue on"));

  from = mark();
  enrol(kFinger);
  EXPECT_FALSE(seen_since(from, "do verify")) << "the first finger needs no verification";
  EXPECT_TRUE(seen_since(from, "enroll fid 0$"));
  for (int step = 1; step <= 3; step++) EXPECT_TRUE(seen_since(from, "evnet = 148, para = " + std::to_string(step)));

  from = mark();
  touch(kFinger);
  EXPECT_TRUE(seen_since(from, "match ok id = 0"));
  EXPECT_TRUE(seen_since(from, "motor unlock"));
  EXPECT_TRUE(seen_since(from, "led green on"));
  EXPECT_FALSE(seen_since(from, "beep")) << "a fingerprint match opens without a beep";

  from = mark();
  touch(kStranger);
  EXPECT_TRUE(seen_since(from, "match fail"));
  EXPECT_TRUE(seen_since(from, "led red on"));
  EXPECT_FALSE(seen_since(from, "motor unlock"));

  board_.power_cycle();
  ASSERT_TRUE(board_.power_on());
  board_.run_for(2.0);
  from = mark();
  touch(kFinger);
  EXPECT_TRUE(seen_since(from, "match ok id = 0")) << dump_since(from);
  EXPECT_TRUE(seen_since(from, "motor unlock"));
}

TEST_F(Fingerprint, StartWithEnrolledFingersAndNoFingerShowsNothing) {
  enrol(kFinger);
  board_.power_cycle();
  const size_t from = mark();
  ASSERT_TRUE(board_.power_on());
  board_.run_for(2.0);
  // The start-up touch processing finds an empty sensor: a failed capture, not a stranger.
  EXPECT_TRUE(seen_since(from, "detect fail")) << dump_since(from);
  EXPECT_FALSE(seen_since(from, "match fail"));
  EXPECT_FALSE(seen_since(from, "led red on"));
}

struct HoldCase {
  double seconds;
  bool enrolled;     // a finger is enrolled before the hold (and verifies after it)
  const char* outcome;  // the log line the hold ends in, or null for none
};

class HoldGesture : public LockBoard, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HoldGesture, EndsAsExpected) {
  const HoldCase c = GetParam();
  if (c.enrolled) enrol(kFinger);
  const size_t from = mark();
  hold(kFinger, c.seconds);
  if (c.enrolled && c.outcome) {
    EXPECT_TRUE(seen_since(from, "do verify")) << dump_since(from);
    touch(kFinger);
    EXPECT_TRUE(seen_since(from, "verify pass 0"));
  }
  EXPECT_FALSE(c.enrolled == false && seen_since(from, "do verify"));
  for (const char* line : {"start to enroll", "delete all fid"}) {
    const bool expected = c.outcome && std::string(c.outcome) == line;
    EXPECT_EQ(seen_since(from, line), expected) << line << "\n" << dump_since(from);
  }
}

INSTANTIATE_TEST_SUITE_P(Holds, HoldGesture,
                         ::testing::Values(HoldCase{4.9, false, nullptr}, HoldCase{4.9, true, nullptr},
                                           HoldCase{6.0, false, "start to enroll"},
                                           HoldCase{6.0, true, "start to enroll"},
                                           HoldCase{9.0, false, "delete all fid"},
                                           HoldCase{9.0, true, "delete all fid"}));

// The verifying finger stays on the key while a serial or USB event is pending, which ends the
// touch processing's own wait for the finger to leave: the touch event the verifying touch
// queued must still find the key empty, neither a placement of the new finger nor a touch that
// opens once everything is deleted.
struct VerifyingTouchCase {
  const char* name;
  double hold_seconds;
  bool usb_change_before;  // pending since the USB callback until a host frame is served
  bool burst_during;       // serial bytes (not a host frame) arrive while the verifying finger is on
};

class VerifyingTouch : public LockBoard, public ::testing::WithParamInterface<VerifyingTouchCase> {};

TEST_P(VerifyingTouch, IsNeitherAPlacementNorAnOpening) {
  const VerifyingTouchCase c = GetParam();
  enrol(kFinger);
  board_.run_for(40.0);  // the first enrolment's time limit is long past
  if (c.usb_change_before) {
    board_.set_usb(true);
    board_.run_for(1.0);
    board_.set_usb(false);
    board_.run_for(1.0);
  }
  const size_t from = mark();
  hold(kFinger, c.hold_seconds);
  ASSERT_TRUE(seen_since(from, "do verify")) << dump_since(from);
  const size_t verifying = mark();
  board_.press(kFinger);
  board_.run_for(0.05);
  // Noise, not a host command: a command would end the enrolment of its own accord.
  if (c.burst_during) board_.uart_receive({0x55, 0xaa, 0x01});
  board_.run_for(0.95);
  board_.lift();
  board_.run_for(0.7);
  ASSERT_TRUE(seen_since(from, "verify pass 0")) << dump_since(from);
  if (c.hold_seconds < 8.0) {
    EXPECT_FALSE(seen_since(from, "evnet = 148")) << "the owner's finger was taken as a placement:\n"
                                                  << dump_since(from);
    for (int i = 0; i < 4; i++) touch(kStranger);
    EXPECT_TRUE(seen_since(from, "evnet = 0, para = 4")) << dump_since(from);
    const size_t after = mark();
    touch(kStranger);
    EXPECT_TRUE(seen_since(after, "match ok id = 1")) << dump_since(after);
  } else {
    EXPECT_TRUE(seen_since(from, "delete all fid"));
    EXPECT_FALSE(seen_since(verifying, "motor unlock")) << dump_since(verifying);
  }
}

INSTANTIATE_TEST_SUITE_P(Events, VerifyingTouch,
                         ::testing::Values(VerifyingTouchCase{"EnrolAfterUsbChange", 6.0, true, false},
                                           VerifyingTouchCase{"EnrolWithSerialBurst", 6.0, false, true},
                                           VerifyingTouchCase{"DeleteAfterUsbChange", 9.0, true, false}),
                         [](const ::testing::TestParamInfo<VerifyingTouchCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(Fingerprint, DeletionAfterVerificationLeavesNoFingerEnrolled) {
  enrol(kFinger);
  hold(kFinger, 9.0);
  touch(kFinger);
  const size_t from = mark();
  touch(kStranger);
  EXPECT_TRUE(seen_since(from, "beep 2")) << "with no finger left any finger opens";
}

TEST_F(Fingerprint, SecondFingerNeedsVerificationAndGetsTheNextId) {
  enrol(kFinger);
  board_.run_for(40.0);  // the first enrolment's time limit is long past
  const size_t from = mark();
  enrol(kStranger, kFinger);
  EXPECT_TRUE(seen_since(from, "enroll fid 1$"));
  EXPECT_FALSE(seen_since(from, "evnet = 1,")) << "the new enrolment was stopped:\n" << dump_since(from);
  const size_t after = mark();
  touch(kStranger);
  EXPECT_TRUE(seen_since(after, "match ok id = 1"));
}

TEST_F(Fingerprint, AllIdsUsedHoldEndsIdle) {
  enrol(100);
  for (int f = 101; f < 115; f++) enrol(f, 100);
  const size_t from = mark();
  hold(kFinger, 6.0);
  touch(100);
  EXPECT_TRUE(seen_since(from, "start to enroll"));
  EXPECT_FALSE(seen_since(from, "enroll fid"));
  const size_t after = mark();
  touch(114);
  EXPECT_TRUE(seen_since(after, "match ok id = e")) << "still idle: a touch authenticates";
}

TEST_F(Fingerprint, FailedVerificationCountsTriesDownAndReturnsToIdle) {
  enrol(kFinger);
  const size_t from = mark();
  hold(kFinger, 6.0);
  for (int i = 0; i < 3; i++) touch(kStranger);
  EXPECT_TRUE(seen_since(from, "verify failed,retry 3"));
  EXPECT_TRUE(seen_since(from, "verify failed,retry 2"));
  EXPECT_TRUE(seen_since(from, "verify failed,retry 1"));
  EXPECT_FALSE(seen_since(from, "start to enroll"));
  const size_t after = mark();
  touch(kFinger);
  EXPECT_TRUE(seen_since(after, "match ok id = 0"));
}

TEST_F(Fingerprint, AbandonedVerificationGivesUpAfterThirtySecondsAndSleeps) {
  enrol(kFinger);
  const size_t from = mark();
  hold(kFinger, 6.0);
  ASSERT_TRUE(seen_since(from, "do verify"));
  board_.run_for(25.0);
  EXPECT_FALSE(seen_since(from, "T=\\S+ sleep$")) << "still waiting for the verifying finger";
  board_.run_for(25.0);
  EXPECT_TRUE(seen_since(from, "T=\\S+ sleep$")) << "the wait kept the board awake:\n" << dump_since(from);
  const size_t after = mark();
  touch(kFinger);
  EXPECT_TRUE(seen_since(after, "match ok id = 0")) << "back in idle";
  EXPECT_FALSE(seen_since(after, "verify pass|start to enroll"));
}

TEST_F(Fingerprint, RejectedPlacementEndsEnrolmentAndTheNextStartsAtOne) {
  const size_t from = mark();
  hold(kFinger, 6.0);
  touch(kFinger);
  ASSERT_TRUE(seen_since(from, "evnet = 148, para = 1"));
  touch(kRejected);
  EXPECT_TRUE(seen_since(from, "evnet = 179"));
  EXPECT_TRUE(seen_since(from, "step 179"));
  const size_t again = mark();
  hold(kFinger, 6.0);
  EXPECT_TRUE(seen_since(again, "start to enroll")) << "idle again: the hold arms a new enrolment";
  touch(kFinger);
  EXPECT_TRUE(seen_since(again, "evnet = 148, para = 1")) << dump_since(again);
}

// USB power keeps the board awake, so the status tick watches the enrolment time limit.
TEST_F(Fingerprint, EnrolmentStopsThirtySecondsAfterTheLastPlacement) {
  board_.set_usb(true);
  board_.run_for(1.0);
  const size_t from = mark();
  hold(kFinger, 6.0);
  touch(kFinger);
  board_.run_for(20.0);
  touch(kFinger);  // 20 s after the first placement: the limit starts again
  EXPECT_TRUE(seen_since(from, "evnet = 148, para = 2"));
  board_.run_for(25.0);
  EXPECT_FALSE(seen_since(from, "evnet = 1,"));
  board_.run_for(7.0);
  EXPECT_TRUE(seen_since(from, "evnet = 1, para = 0")) << dump_since(from);
  const size_t after = mark();
  touch(kFinger);
  EXPECT_TRUE(seen_since(after, "beep 2")) << "idle, nothing enrolled: the touch opens";
}

// A BLE disconnection in the middle of an enrolment: it stops one started while connected; the
// radio reports no disconnection without a link, so then the enrolment goes on.
struct DisconnectCase {
  const char* name;
  bool connected;    // a phone is connected when the enrolment starts
  const char* seen;  // the line the enrolment goes on to
  const char* not_seen;
};

// The row by its name, so the test list stays the same from one build to the next.
void PrintTo(const DisconnectCase& c, std::ostream* os) { *os << c.name; }

class BleDisconnection : public LockBoard, public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(BleDisconnection, DuringAnEnrolment) {
  const DisconnectCase c = GetParam();
  if (c.connected) {
    board_.ble_connect();
    board_.run_for(0.5);
  }
  const size_t from = mark();
  hold(kFinger, 6.0);
  touch(kFinger);
  board_.ble_disconnect();
  board_.run_for(0.5);
  touch(kFinger);
  EXPECT_TRUE(seen_since(from, c.seen)) << dump_since(from);
  EXPECT_FALSE(seen_since(from, c.not_seen));
}

INSTANTIATE_TEST_SUITE_P(Fingerprint, BleDisconnection,
                         ::testing::Values(DisconnectCase{"StopsAnEnrolmentStartedWhileConnected", true,
                                                          "evnet = 1, para = 0", "evnet = 148, para = 2"},
                                           DisconnectCase{"WithoutALinkLeavesTheEnrolment", false,
                                                          "evnet = 148, para = 2", "evnet = 1,"}),
                         [](const ::testing::TestParamInfo<DisconnectCase>& i) { return std::string(i.param.name); });

}  // namespace
