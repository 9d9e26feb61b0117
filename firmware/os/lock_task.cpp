/*
 * Defers function calls to the lock task: a post copies a function pointer and its argument into a
 * ring, and oslock_task later runs them in order. lock_queue_create must come before the first
 * post, because enQueue dereferences lock_q unchecked. oslock_task returns once the ring is empty,
 * so later posts need another call.
 */
#include "lock_task.h"

#include "code_address.h"
#include "cpu_irq.h"
#include "qvlog.h"

static queueRecord lock_q_env;
static lock_queue_t lock_q_buf[LOCK_QUEUE_SIZE];
static_assert(sizeof lock_q_buf == 180 || sizeof(void*) != 4, "15 slots of 12 bytes on the target");

extern "C" {

QUEUE lock_q;

void lock_queue_create(void) { lock_q = createQueue(LOCK_QUEUE_SIZE, lock_q_buf, &lock_q_env); }

void oslock_task_create(void*) { lock_queue_create(); }

void lock_queue_async_call_send(lock_async_call_queue_t* async, u32) {
  lock_queue_t element;
  element.async_call = *async;
  enQueue(lock_q, element);  // dropped silently when 15 requests are pending
}

int lock_async_call_post(void (*func)(void*), void* param) {
  lock_queue_t element;
  element.async_call = {ASYNC_CALL_MSG_TYPE, func, param};
  return enQueue(lock_q, element);
}

void lock_async_call_wrapper(void (*func)(void*), void* param) { (void)lock_async_call_post(func, param); }

void oslock_async_call_handler(lock_async_call_queue_t* ptr) {
  QVLOGD("%x", (unsigned)code_address(reinterpret_cast<const void*>(ptr->func)));
  ptr->func(ptr->param);
}

void oslock_task(void*) {
  while (!isEmpty(lock_q)) {
    // Copy the request out under mask: producers may refill its slot while the call runs.
    const u32 primask = cpu_irq_save();
    // The callee restores the mask state it found, so interrupts stay off until the copy is done.
    lock_queue_t* slot = frontAndDequeue(lock_q);
    lock_queue_t request;
    if (slot != nullptr) request = *slot;
    cpu_irq_restore(primask);
    if (slot == nullptr) break;
    // A request of another type is consumed without running anything.
    if (request.type == ASYNC_CALL_MSG_TYPE) oslock_async_call_handler(&request.async_call);
  }
}

}  // extern "C"
