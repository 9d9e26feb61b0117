// The lock task as the firmware runs it: requests are queued from interrupt context on the
// simulated board and run by the real task loop of the booted image.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "code_address.h"
#include "queue.h"

namespace {

struct Run {
  uintptr_t tag;
  uint32_t drain;  // watchdog feeds so far: the loop feeds once per drained batch
};
std::vector<Run> runs;
sim::Board* the_board;
using wrapper_fn = void (*)(void (*)(void*), void*);
wrapper_fn wrapper;

void record(void* p) { runs.push_back({reinterpret_cast<uintptr_t>(p), the_board->watchdog_count()}); }
void record_and_queue_more(void* p) {
  record(p);
  wrapper(record, reinterpret_cast<void*>(99));
}

class LockTaskTest : public ::testing::Test {
 protected:
  sim::Board board{[] {
    sim::BoardOptions o;
    o.firmware = LOCKFIRM_IMAGE;
    return o;
  }()};
  void SetUp() override {
    runs.clear();
    the_board = &board;
    ASSERT_TRUE(board.power_on());
    board.run_for(1.0);  // past the start-up's own queued calls
    ASSERT_TRUE(board.firmware_running());
    wrapper = reinterpret_cast<wrapper_fn>(board.image()->symbol("lock_async_call_wrapper"));
    ASSERT_NE(wrapper, nullptr);
  }
  // Runs fn on the firmware's CPU at the next instant, as an interrupt handler would.
  void from_interrupt(std::function<void()> fn) {
    board.schedule(board.now_ns() + 1000, std::move(fn));
    board.run_for(0.2);
  }
};

TEST_F(LockTaskTest, SixteenthPendingRequestIsDroppedAndTheRestRunInOrder) {
  from_interrupt([] {
    for (uintptr_t i = 1; i <= 16; i++) wrapper(record, reinterpret_cast<void*>(i));
  });
  ASSERT_EQ(runs.size(), 15u);
  for (uintptr_t i = 0; i < 15; i++) {
    EXPECT_EQ(runs[i].tag, i + 1);
    EXPECT_EQ(runs[i].drain, runs[0].drain) << "all fifteen in one drain";
  }
}

TEST_F(LockTaskTest, CallQueuedByARunningCallRunsInTheSameDrainAfterTheWaitingOnes) {
  from_interrupt([] {
    wrapper(record_and_queue_more, reinterpret_cast<void*>(1));
    wrapper(record, reinterpret_cast<void*>(2));
  });
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].tag, 1u);
  EXPECT_EQ(runs[1].tag, 2u);
  EXPECT_EQ(runs[2].tag, 99u);
  EXPECT_EQ(runs[2].drain, runs[0].drain);
}

TEST_F(LockTaskTest, ForeignMessageTypeIsDiscardedWithoutRunning) {
  auto enq = reinterpret_cast<int (*)(QUEUE, lock_queue_t)>(board.image()->symbol("enQueue"));
  auto q = static_cast<QUEUE*>(board.image()->symbol("lock_q"));
  ASSERT_TRUE(enq && q);
  from_interrupt([enq, q] {
    lock_queue_t foreign{};
    foreign.async_call = {0x11, record, reinterpret_cast<void*>(7)};
    enq(*q, foreign);
    wrapper(record, reinterpret_cast<void*>(8));
  });
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].tag, 8u);
}

TEST_F(LockTaskTest, EveryAsyncCallIsLoggedWithItsFunction) {
  from_interrupt([] { wrapper(record, reinterpret_cast<void*>(1)); });
  char expect[64];
  std::snprintf(expect, sizeof expect, "] %x", static_cast<unsigned>(sim_code_address(reinterpret_cast<const void*>(&record))));
  bool seen = false;
  for (const auto& l : board.trace().lines())
    seen |= l.find("log [oslock_async_call_handler:") != std::string::npos && l.find(expect) != std::string::npos;
  EXPECT_TRUE(seen);
}

}  // namespace
