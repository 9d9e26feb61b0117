// The interrupt controller: device interrupt enables and pending bits, the PRIMASK mask, and
// delivery of what is due through the firmware image's vector table. An emulated core keeps an
// interrupt controller of its own and takes the pending bits instead.
#pragma once
#include <cstdint>

namespace sim {

class RadioKit;
class RegFile;

class Nvic {
 public:
  using Vector = void (*)();

  // Chip reset: nothing enabled or pending, unmasked; the set- and clear-enable words installed.
  void reset(RegFile& regs);

  void raise(unsigned irqn) { pending_ |= 1ull << irqn; }  // device interrupt becomes pending
  bool enabled(unsigned irqn) const { return (enabled_ >> irqn) & 1u; }
  uint64_t take_pending() {
    const uint64_t p = pending_;
    pending_ = 0;
    return p;
  }
  // Sets PRIMASK to bit 0 of SET; returns the old value.
  uint32_t set_primask(uint32_t set) {
    const uint32_t old = primask_;
    primask_ = set & 1u;
    return old;
  }

  // The loaded image's table (device interrupt n at entry 16 + n); null while none is loaded.
  void set_vectors(const Vector* vectors) { vectors_ = vectors; }
  // Whether an interrupt could be taken now: a table loaded, no handler running, not masked.
  bool can_dispatch() const { return !in_isr_ && !primask_ && vectors_; }
  // Runs every pending enabled interrupt, lowest number first, then the radio kit's queued
  // events, each in a handler of its own, until nothing is left.
  void dispatch(RadioKit& radio);

 private:
  uint64_t enabled_ = 0;
  uint64_t pending_ = 0;
  uint32_t primask_ = 0;
  bool in_isr_ = false;
  const Vector* vectors_ = nullptr;
};

}  // namespace sim
