// Copies of received bursts or writes waiting for the lock task. The interrupt side takes a copy
// for every delivery and queues one call with it; the lock task serves the copies in the order they
// were taken and releases each when served. A delivery that finds no free copy, or no room in the
// lock queue, is refused: the refusal is counted against the newest copy still in flight (or, with
// none, kept apart) so that the lock task answers it in arrival order.
#pragma once
#include <stddef.h>
#include <string.h>

#include "cpu_irq.h"
#include "lock_task.h"
#include "lock_types.h"

template <size_t DataMax, size_t Count>
class RequestCopies {
 public:
  // Interrupt context: copies LENGTH bytes (cut at DataMax) and queues CALL with the copy, whose
  // first byte is the length. False when the delivery was refused.
  bool post(void (*call)(void*), const u8* data, u16 length) {
    const u32 m = cpu_irq_save();
    bool queued = false;
    if (used_ < Count) {
      u8* slot = slots_[(oldest_ + used_) % Count];
      const size_t n = length < DataMax ? length : DataMax;
      slot[0] = static_cast<u8>(n);
      memcpy(slot + 1, data, n);
      refused_after_[(oldest_ + used_) % Count] = 0;
      used_++;
      queued = lock_async_call_post(call, slot) == 0;
      if (!queued) used_--;
    }
    if (!queued) {
      if (used_) {
        refused_after_[(oldest_ + used_ - 1) % Count]++;
      } else {
        orphan_refusals_++;
      }
    }
    cpu_irq_restore(m);
    return queued;
  }

  // Lock task: refusals of deliveries that arrived while no copy was in flight, taken once.
  u16 take_orphan_refusals() {
    const u32 m = cpu_irq_save();
    const u16 n = orphan_refusals_;
    orphan_refusals_ = 0;
    cpu_irq_restore(m);
    return n;
  }

  bool has_orphan_refusals() const { return orphan_refusals_ != 0; }

  // Lock task: releases COPY once served, if it is the oldest in flight (a copy made elsewhere,
  // as by a test, is not ours); returns the deliveries refused right behind it.
  u16 release(const void* copy) {
    const u32 m = cpu_irq_save();
    u16 refused = 0;
    if (used_ && copy == slots_[oldest_]) {
      refused = refused_after_[oldest_];
      oldest_ = (oldest_ + 1) % Count;
      used_--;
    }
    cpu_irq_restore(m);
    return refused;
  }

 private:
  u8 slots_[Count][1 + DataMax];
  u16 refused_after_[Count];
  size_t oldest_;
  size_t used_;
  u16 orphan_refusals_;
};
