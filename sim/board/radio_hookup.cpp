#include "radio_hookup.h"

#include "central.h"

namespace sim {

RadioHookup::RadioHookup(Board& board, uint32_t seed) : kit_(board), board_(board), seed_(seed), rng_(seed) {
  centrals_.push_back(std::make_unique<Central>(board));
}

RadioHookup::~RadioHookup() = default;

void RadioHookup::select_central(const BleAddress& address) {
  for (size_t i = 0; i < centrals_.size(); i++)
    if (centrals_[i]->address() == address) {
      current_ = i;
      return;
    }
  centrals_.push_back(std::make_unique<Central>(board_, address));
  current_ = centrals_.size() - 1;
}

void RadioHookup::connect() { central().connect(); }
void RadioHookup::disconnect() { central().disconnect(); }
void RadioHookup::write(const std::vector<uint8_t>& bytes) { central().write_receive(bytes); }

uint32_t RadioHookup::random32() {
  if (!seeded_) {
    // The count is stored before anything is drawn, so a power cut cannot make a power-up that
    // issued numbers repeat. The first power-up of a chip draws what the seed alone gives.
    const uint32_t earlier = kit_.next_power_up();
    if (seeded_rng_ && seeded_after_ == earlier) {
      rng_ = *seeded_rng_;
    } else {
      if (earlier == 0) {
        rng_.seed(seed_);
      } else {
        std::seed_seq mixed{seed_, earlier};
        rng_.seed(mixed);
      }
      seeded_after_ = earlier;
      seeded_rng_ = std::make_unique<std::mt19937>(rng_);
    }
    seeded_ = true;
  }
  return static_cast<uint32_t>(rng_());
}

}  // namespace sim
