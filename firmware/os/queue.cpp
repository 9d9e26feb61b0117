/*
 * Keeps a first-in, first-out ring in an array the caller supplies. Adding advances rear and then
 * writes there; removing moves front past the oldest element. The size field, not the indices,
 * tells full from empty, so every slot can be used.
 */
#include "queue.h"

#include "qvlog.h"

#include "cpu_irq.h"

// Producers run in interrupt context and the consumer on the lock task, so every index update
// runs with interrupts masked.
static s32 succ(s32 value, QUEUE q) {
  if (++value == q->capacity) value = 0;
  return value;
}

extern "C" {

QUEUE createQueue(s32 maxElements, lock_queue_t* array, QUEUE q) {
  if (maxElements < MinQueueSize) {
    lock_printf("queue size is too small\n");
    return nullptr;
  }
  q->array = array;
  q->capacity = maxElements;
  makeEmpty(q);
  return q;
}

void makeEmpty(QUEUE q) {
  if (q == nullptr) return;
  q->size = 0;
  // Rear advances before each write, so the first element lands in slot 1, where front waits; with
  // 15 slots, the 15th goes to slot 0.
  q->front = 1;
  q->rear = 0;
}

int isEmpty(QUEUE q) { return q->size == 0; }

int isFull(QUEUE q) { return q->size == q->capacity; }

int enQueue(QUEUE q, lock_queue_t element) {
  const u32 primask = cpu_irq_save();
  const int stored = isFull(q) ? -1 : 0;
  if (stored == 0) {
    q->size++;
    q->rear = succ(q->rear, q);
    q->array[q->rear] = element;
  }
  cpu_irq_restore(primask);
  return stored;
}

lock_queue_t* front(QUEUE q) {
  if (isEmpty(q)) {
    lock_printf("empty queue\n");
    return nullptr;
  }
  return &q->array[q->front];
}

void deQueue(QUEUE q) {
  const u32 primask = cpu_irq_save();
  if (isEmpty(q)) {
    cpu_irq_restore(primask);
    lock_printf("empty queue\n");
    return;
  }
  q->size--;
  q->front = succ(q->front, q);
  cpu_irq_restore(primask);
}

// The returned slot already counts as free, so a caller keeps interrupts masked until it has
// copied the element.
lock_queue_t* frontAndDequeue(QUEUE q) {
  const u32 primask = cpu_irq_save();
  if (isEmpty(q)) {
    cpu_irq_restore(primask);
    lock_printf("empty queue\n");
    return nullptr;
  }
  lock_queue_t* slot = &q->array[q->front];
  q->size--;
  q->front = succ(q->front, q);
  cpu_irq_restore(primask);
  return slot;
}

void disposeQueue(QUEUE) {}

}  // extern "C"
