#include "board_snapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace sim {

namespace {

// The models that hold a reference to their board have no assignment: the copy takes the place
// of the model (the same board, so the reference is the same).
template <typename T>
void put_back(T& model, const T& copy) {
  std::destroy_at(&model);
  std::construct_at(&model, copy);
}

}  // namespace

BoardSnapshot::BoardSnapshot(Board& b)
    : now_ns_(b.now_ns_),
      deadline_ns_(b.deadline_ns_),
      poll_until_ns_(b.poll_until_ns_),
      stopped_early_(b.stopped_early_),
      seq_(b.seq_),
      events_(b.events_),
      sleeping_(b.sleeping_),
      wake_pending_(b.wake_pending_),
      clock_offset_s_(b.clock_offset_s_),
      ips_clock_hz_(b.ips_clock_hz_),
      sys_clock_hz_(b.sys_clock_hz_),
      engine_table_(b.engine_table_),
      kept_state_(b.kept_state_),
      restart_pending_(b.restart_pending_),
      in_bootloader_(b.in_bootloader_),
      boots_(b.boots_),
      trace_(b.trace_),
      regs_(b.regs_),
      flash_(b.flash_.snapshot()),
      nvic_(b.nvic_),
      timers_(b.timers_),
      gpio_(b.gpio_),
      uart_(b.uart_),
      kit_(b.radio_.kit_),
      rng_(b.radio_.rng_),
      seeded_(b.radio_.seeded_) {
  if (b.fw_thread_.joinable()) {
    std::fprintf(stderr, "board snapshot: the firmware runs on a thread of its own\n");
    std::abort();
  }
  // The copied behaviours share the models' state objects with the live ones: keep their bytes.
  for (const Board::KeptState& k : kept_state_) {
    const auto* p = static_cast<const uint8_t*>(k.at);
    kept_bytes_.push_back({k.at, std::vector<uint8_t>(p, p + k.size)});
  }
}

// Without a chip reset since the copy (its behaviours and the state they keep are the same
// objects, its entries in the same places), the values are all that can differ, and cheaper to
// put back than the behaviours.
void BoardSnapshot::restore_registers(Board& b) const {
  RegFile& live = b.regs_;
  if (live.generation_ != regs_.generation_ || live.regs_.size() < regs_.regs_.size() ||
      b.kept_state_.size() != kept_state_.size() ||
      !std::equal(kept_state_.begin(), kept_state_.end(), b.kept_state_.begin(),
                  [](const Board::KeptState& x, const Board::KeptState& y) { return x.at == y.at; })) {
    live = regs_;
    return;
  }
  // Entries made since the copy stay; one the copy lacks was not there, and reads 0.
  auto copied = regs_.regs_.begin();
  for (RegFile::Reg& r : live.regs_) r.value = copied == regs_.regs_.end() ? 0 : (copied++)->value;
  live.bytes_ = regs_.bytes_;
  live.reported_ = regs_.reported_;
  live.faults_ = regs_.faults_;
  live.log_ = regs_.log_;
  live.logging_ = regs_.logging_;
}

void BoardSnapshot::restore(Board& b) const {
  if (b.fw_thread_.joinable()) {
    std::fprintf(stderr, "board snapshot: the firmware runs on a thread of its own\n");
    std::abort();
  }
  restore_registers(b);  // first: it looks at what the chip resets since the copy left
  b.now_ns_ = now_ns_;
  b.deadline_ns_ = deadline_ns_;
  b.poll_until_ns_ = poll_until_ns_;
  b.stopped_early_ = stopped_early_;
  b.seq_ = seq_;
  b.events_ = events_;
  b.sleeping_ = sleeping_;
  b.wake_pending_ = wake_pending_;
  b.clock_offset_s_ = clock_offset_s_;
  b.ips_clock_hz_ = ips_clock_hz_;
  b.sys_clock_hz_ = sys_clock_hz_;
  b.engine_table_ = engine_table_;
  b.kept_state_ = kept_state_;
  b.restart_pending_ = restart_pending_;
  b.in_bootloader_ = in_bootloader_;
  b.boots_ = boots_;

  b.trace_ = trace_;
  // Alive still: the behaviours just put back hold them.
  for (const Bytes& k : kept_bytes_) std::memcpy(k.at, k.bytes.data(), k.bytes.size());
  b.flash_.restore(flash_);
  b.nvic_ = nvic_;
  b.timers_ = timers_;
  put_back(b.gpio_, gpio_);
  put_back(b.uart_, uart_);
  put_back(b.radio_.kit_, kit_);
  b.radio_.rng_ = rng_;
  b.radio_.seeded_ = seeded_;  // a power-up's first draw stores the kit's power-up count
}

}  // namespace sim
