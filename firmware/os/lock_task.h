// The lock task: one endless loop in thread mode that runs deferred calls first in, first out.
#pragma once
#include "queue.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOCK_QUEUE_SIZE 15
#define LOCK_TASK_STACK_SIZE 1024  // declared for a build with a scheduler; unused here
#define OS_PRIORITY_LOCK_TASK 1

extern QUEUE lock_q;

void oslock_task_create(void* param);
void lock_queue_create(void);
void lock_async_call_wrapper(void (*func)(void*), void* param);
// As lock_async_call_wrapper, for a caller that must know: 0 when queued, -1 when the queue was full.
int lock_async_call_post(void (*func)(void*), void* param);
void lock_queue_async_call_send(lock_async_call_queue_t* async, u32 xTicksToWait);
void oslock_task(void* params);
void oslock_async_call_handler(lock_async_call_queue_t* ptr);

#ifdef __cplusplus
}
#endif
