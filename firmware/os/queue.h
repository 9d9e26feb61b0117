// Array-backed ring queue of fixed-size elements; storage belongs to the caller.
#pragma once
#include "lock_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ASYNC_CALL_MSG_TYPE 0x10
#define MinQueueSize 5

typedef struct {
  u8 type;
  void (*func)(void* param);
  void* param;
} lock_async_call_queue_t;

typedef union {
  u8 type;
  lock_async_call_queue_t async_call;
} lock_queue_t;

typedef struct queueRecord {
  s32 capacity;
  s32 front;
  s32 rear;
  s32 size;
  lock_queue_t* array;
} queueRecord;
typedef queueRecord* QUEUE;

QUEUE createQueue(s32 maxElements, lock_queue_t* array, QUEUE q);
void makeEmpty(QUEUE q);
int isEmpty(QUEUE q);
int isFull(QUEUE q);
// 0 when stored, -1 when the queue is full (the element is dropped).
int enQueue(QUEUE q, lock_queue_t element);
lock_queue_t* front(QUEUE q);
void deQueue(QUEUE q);
lock_queue_t* frontAndDequeue(QUEUE q);
void disposeQueue(QUEUE q);

#ifdef __cplusplus
}
#endif
