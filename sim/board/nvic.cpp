/*
 * Keeps a 64-bit enable mask in step with the enable registers and runs the pending interrupts it
 * lets through. reset hooks the registers to enabled_, which dispatch pairs with pending_.
 * dispatch tests neither PRIMASK nor the table, so can_dispatch must hold before the call.
 */
#include "nvic.h"

#include "cpu_irq.h"
#include "regfile.h"
#include "sim_kit.h"

namespace sim {

void Nvic::reset(RegFile& regs) {
  enabled_ = pending_ = 0;
  primask_ = 0;
  in_isr_ = false;
  // Set-enable and clear-enable words read back the enables.
  for (uint32_t k = 0; k < 2; k++) {
    const uint32_t iser = NVIC_ISER_BASE + 4 * k, icer = NVIC_ICER_BASE + 4 * k;
    auto enabled_word = [this, k](uint32_t) { return static_cast<uint32_t>(enabled_ >> (32 * k)); };
    regs.on_read(iser, enabled_word);
    regs.on_read(icer, enabled_word);
    regs.on_write(iser, [this, k](uint32_t, uint32_t v) {
      // Only 1 bits act: writing 8 to word 1 enables interrupt 35.
      enabled_ |= static_cast<uint64_t>(v) << (32 * k);
      return 0u;
    });
    regs.on_write(icer, [this, k](uint32_t, uint32_t v) {
      enabled_ &= ~(static_cast<uint64_t>(v) << (32 * k));
      return 0u;
    });
  }
}

void Nvic::dispatch(RadioKit& radio) {
  for (;;) {
    const uint64_t ready = pending_ & enabled_;
    if (ready) {
      const unsigned n = static_cast<unsigned>(__builtin_ctzll(ready));
      // Cleared before the handler runs, so a raise from inside it stays pending.
      pending_ &= ~(1ull << n);
      in_isr_ = true;
      vectors_[16 + n]();
      in_isr_ = false;
    } else if (radio.pending()) {
      in_isr_ = true;
      radio.service();
      in_isr_ = false;
    } else {
      return;
    }
  }
}

}  // namespace sim
