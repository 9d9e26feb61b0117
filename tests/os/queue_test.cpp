/*
 * Drives the queue's functions directly on an array of 15 slots owned by the fixture. Each test
 * gets a powered board and a newly created queue, and what the queue logs is read from the board's
 * trace. The tests cover slot order and wrap, the full and empty cases, and the smallest capacity.
 */
#include <gtest/gtest.h>

#include "board.h"
#include "queue.h"

namespace {

lock_queue_t tagged(u8 type, uintptr_t tag) {
  lock_queue_t e{};
  e.async_call = {type, nullptr, reinterpret_cast<void*>(tag)};
  return e;
}

class QueueTest : public ::testing::Test {
 protected:
  sim::Board board{sim::BoardOptions{}};
  lock_queue_t slots[15]{};
  queueRecord record{};
  QUEUE q = nullptr;
  void SetUp() override {
    board.power_on();
    q = createQueue(15, slots, &record);
    ASSERT_EQ(q, &record);
  }
};

// The first element goes to slot 1, so in a ring of 15 the fifteenth lands at 15 mod 15 = 0.
// Dequeuing must still give tags 1 to 15 in order.
TEST_F(QueueTest, FirstElementTakesSlotOneAndTheFifteenthWrapsToSlotZero) {
  EXPECT_EQ(q->front, 1);
  EXPECT_EQ(q->rear, 0);
  for (uintptr_t i = 1; i <= 15; i++) enQueue(q, tagged(ASYNC_CALL_MSG_TYPE, i));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(slots[1].async_call.param), 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(slots[0].async_call.param), 15u);
  EXPECT_TRUE(isFull(q));
  for (uintptr_t i = 1; i <= 15; i++) {
    lock_queue_t* e = frontAndDequeue(q);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e->async_call.param), i);
  }
  EXPECT_TRUE(isEmpty(q));
}

TEST_F(QueueTest, FullQueueDropsSilentlyAndEmptyQueueSaysSo) {
  for (uintptr_t i = 1; i <= 16; i++) enQueue(q, tagged(ASYNC_CALL_MSG_TYPE, i));
  EXPECT_EQ(q->size, 15);
  EXPECT_TRUE(board.trace().lines().empty());
  makeEmpty(q);
  EXPECT_EQ(front(q), nullptr);
  EXPECT_EQ(frontAndDequeue(q), nullptr);
  deQueue(q);
  EXPECT_EQ(q->size, 0);
  const auto& lines = board.trace().lines();
  ASSERT_EQ(lines.size(), 3u);
  // The text up to the first space is cut off, so just the message is compared.
  for (const auto& l : lines) EXPECT_EQ(l.substr(l.find(' ') + 1), "log empty queue");
}

TEST_F(QueueTest, TooSmallCapacityIsRefused) {
  queueRecord other{};
  EXPECT_EQ(createQueue(MinQueueSize - 1, slots, &other), nullptr);
  ASSERT_EQ(board.trace().lines().size(), 1u);
  EXPECT_NE(board.trace().lines()[0].find("queue size is too small"), std::string::npos);
  EXPECT_NE(createQueue(MinQueueSize, slots, &other), nullptr);
}

}  // namespace
