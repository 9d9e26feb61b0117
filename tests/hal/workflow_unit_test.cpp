// Workflow and callback pieces that the booted lock cannot reach: a stop request pending from
// outside an enrolment, and the BLE callback's copies of each write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board.h"
#include "bsp_board.h"
#include "fp_workflow.h"
#include "lock_task.h"
#include "qvfp.h"
#include "standin_engine.h"

namespace {

// Shared by the tests in this file: record_event appends to it through app_impl, and SetUp empties
// it, since entries from an earlier test would otherwise count in the ElementsAre checks.
std::vector<int> events;
s8 record_event(app_event_t msg, void*) {
  events.push_back(msg);
  return 0;
}

// The tests call the lock's functions directly and step the work by hand. Those functions keep
// their state in globals, so SetUp puts the queue, the callback, the state and Enroll_Tag back to
// a known start for each test.
class Workflow : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::engine_flash_standin(board_);
    ASSERT_TRUE(board_.power_on());
    ASSERT_EQ(qvfp_init(nullptr), 0);
    lock_queue_create();
    events.clear();
    app_impl = {record_event, nullptr};
    g_fsm_state = STATE_IDLE;
    Enroll_Tag = {};
  }

  // The requests queued on the lock task, oldest first, without running them.
  static std::vector<lock_async_call_queue_t> queued() {
    // Reading empties the queue, so a second call returns only what was queued since. The entries
    // are handed back with their param pointers, and no func is called.
    std::vector<lock_async_call_queue_t> out;
    while (!isEmpty(lock_q)) out.push_back(frontAndDequeue(lock_q)->async_call);
    return out;
  }

  sim::Board board_{sim::BoardOptions{}};
};

TEST_F(Workflow, StopRequestedOutsideAnEnrolmentEndsTheNextOneAtItsFirstStep) {
  // Raised while the state is still STATE_IDLE, so no enrolment is there to consume it.
  Enroll_Tag.stop_flag = 1;
  Enroll_Tag.enroll_cmd = 0x31;
  ASSERT_EQ(setup_enroll(), 0);
  EXPECT_EQ(g_fsm_state, STATE_ENROLL);
  EXPECT_EQ(Enroll_Tag.enroll_id, 0);
  EXPECT_EQ(Enroll_Tag.enroll_press_times, ENROLL_TIMES);
  EXPECT_EQ(Enroll_Tag.enroll_timeout, ENROLL_TIMEOUT_DEFAULT);
  EXPECT_EQ(Enroll_Tag.stop_flag, 1) << "arming leaves a pending stop in place";
  EXPECT_EQ(Enroll_Tag.enroll_cmd, 0x31);

  // One step is enough: it sees the flag before anything else can finish, clears it, returns to
  // idle and reports the failure.
  enroll_work();
  EXPECT_EQ(g_fsm_state, STATE_IDLE);
  EXPECT_EQ(Enroll_Tag.stop_flag, 0);
  EXPECT_THAT(events, ::testing::ElementsAre(MSG_FP_ENROLL_FAIL));

  // Consumed: the next enrolment goes on past a touch without a finger.
  events.clear();
  ASSERT_EQ(setup_enroll(), 0);
  enroll_work();
  EXPECT_EQ(g_fsm_state, STATE_ENROLL);
  EXPECT_TRUE(events.empty());
}

TEST_F(Workflow, BleWritesAreStoredAndQueuedWithCopiesOfTheirOwn) {
  u8 first[FRAME_LENGTH];
  // The values start at 0x80, so no byte of this write equals its neighbour in the second one, and
  // a shared buffer would show up in the comparison with first below.
  for (u8 i = 0; i < FRAME_LENGTH; i++) first[i] = static_cast<u8>(0x80 + i);
  u8 second[3] = {0xEF, 0x01, 0x55};

  ASSERT_EQ(bluetooth_receive_callback(EVT_BT_REV_BUF, first, sizeof first), 0);
  // Byte 0 holds the length and the data starts at byte 1. The queued copies checked below have
  // the same layout.
  EXPECT_EQ(g_receive_buff[0], FRAME_LENGTH);
  EXPECT_EQ(0, std::memcmp(g_receive_buff + 1, first, sizeof first));
  ASSERT_EQ(bluetooth_receive_callback(EVT_BT_REV_BUF, second, sizeof second), 0);
  EXPECT_EQ(project_ctx.bt_connect_period, 45);

  u8 too_long[FRAME_LENGTH + 1] = {};
  EXPECT_EQ(bluetooth_receive_callback(EVT_BT_REV_BUF, too_long, sizeof too_long), 1);
  EXPECT_EQ(bluetooth_receive_callback(EVT_BT_REV_BUF, second, 0), 0) << "an empty write is not routed";

  // Read after all four writes: a size of 2 shows that neither the oversized write nor the empty
  // one left a request behind.
  const auto calls = queued();
  ASSERT_EQ(calls.size(), 2u);
  const u8* a = static_cast<const u8*>(calls[0].param);
  const u8* b = static_cast<const u8*>(calls[1].param);
  EXPECT_EQ(calls[0].func, BSP_bluetooth_process);
  EXPECT_EQ(a[0], FRAME_LENGTH);
  EXPECT_EQ(0, std::memcmp(a + 1, first, sizeof first)) << "the second write must not replace the first";
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(0, std::memcmp(b + 1, second, sizeof second));
}

TEST_F(Workflow, UartBurstsAreQueuedLengthPrefixed) {
  // 255 is the largest length that the one-byte prefix can hold.
  u8 burst[255];
  for (int i = 0; i < 255; i++) burst[i] = static_cast<u8>(i);
  // Cleared first, so that the 1 expected below can only come from the callback.
  project_ctx.uart_process = 0;
  uart_receive_callback(burst, sizeof burst);
  EXPECT_EQ(project_ctx.uart_process, 1);
  const auto calls = queued();
  ASSERT_EQ(calls.size(), 1u);
  const u8* copy = static_cast<const u8*>(calls[0].param);
  EXPECT_EQ(calls[0].func, BSP_uart_process);
  EXPECT_EQ(copy[0], 255);
  EXPECT_EQ(0, std::memcmp(copy + 1, burst, sizeof burst));
}

TEST_F(Workflow, BleConnectionHoldsOneWakeLockUntilItsDisconnection) {
  u8 connected = 1, disconnected = 0;
  project_ctx.bt_status = BT_CLOSE;
  ASSERT_EQ(wait_wake_lock(), 0);
  bluetooth_receive_callback(EVT_BT_CNNT_STATE_CHG, &connected, 1);
  // The status is already BT_CONNECTED here, so this event must leave the lock count at 1.
  bluetooth_receive_callback(EVT_BT_CNNT_STATE_CHG, &connected, 1);
  EXPECT_EQ(project_ctx.bt_status, BT_CONNECTED);
  EXPECT_EQ(wait_wake_lock(), 1);
  bluetooth_receive_callback(EVT_BT_CNNT_STATE_CHG, &disconnected, 1);
  EXPECT_EQ(project_ctx.bt_status, BT_ADV);
  EXPECT_EQ(wait_wake_lock(), 0) << "a repeated connection event took a second lock";
  get_wake_lock(WAKE_USB);  // someone else's
  // The status is already BT_ADV, so there is no connection whose lock could be given back; the
  // count of 1 belongs to WAKE_USB.
  bluetooth_receive_callback(EVT_BT_CNNT_STATE_CHG, &disconnected, 1);
  EXPECT_EQ(wait_wake_lock(), 1) << "a stray disconnection released another holder's lock";
  release_wake_lock(WAKE_TEST);  // held by no one: ignored
  EXPECT_EQ(wake_lock_held(WAKE_USB), 1) << "a release without a take ended another holder's lock";
  release_wake_lock(WAKE_USB);
  // Repeated events are still reported, four messages for four calls, although only two of them
  // changed the lock count.
  EXPECT_THAT(events, ::testing::ElementsAre(MSG_BT_CONNECTED, MSG_BT_CONNECTED, MSG_BT_DISCONNECTED,
                                             MSG_BT_DISCONNECTED));
}

}  // namespace
