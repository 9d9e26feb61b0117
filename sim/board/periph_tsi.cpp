// Touch-sensing controller as registers: data registers follow the channel levels and base codes,
// scans set the status flags, and the interrupt request stays up while a flag is enabled.
#include "periph_tsi.h"

#include <algorithm>

#include "board.h"
#include "chip_irq.h"

namespace sim {
namespace {

using namespace chip::tsi;
constexpr uint8_t kMidCode = 32;
constexpr int kCodeStep = 4;

struct TsiModel {
  Board* board = nullptr;
  uint8_t level[kChannels];
  bool free_running = true;
  bool chain_running = false;
  uint64_t chain_generation = 0;
};
TsiModel model;

uint32_t reg(uint32_t addr) { return model.board->regs().peek(addr); }

bool low_power_scanning() { return reg(kScr) == kScrLowPower && (reg(kCr) & kCrLowPower); }
bool scanning() { return (reg(kCr) & kCrEn) || low_power_scanning(); }

uint8_t reading_of(unsigned ch) {
  const int code = static_cast<int>(reg(bcr(ch)) & kBaseCodeMask);
  return static_cast<uint8_t>(std::clamp(model.level[ch] + kCodeStep * (code - kMidCode), 0, 255));
}

uint8_t wake_threshold(unsigned ch) { return static_cast<uint8_t>((reg(wthr(ch)) >> (8 * (ch % 4))) & kThresholdMask); }

bool line() {
  const uint32_t sr = reg(kSr), ier = reg(kIer);
  return ((sr & kSrEos) && (ier & kIerEos)) || ((sr & kSrAwd) && (ier & kIerAwd));
}

bool scan() {
  RegFile& r = model.board->regs();
  if (low_power_scanning()) {
    const uint32_t channels = reg(kChen) & kChenMask;
    for (unsigned ch = 0; ch < kChannels; ch++)
      if ((channels >> ch) & 1u && reading_of(ch) > 128 + wake_threshold(ch)) r.set_bits(kSr, kSrAwd);
  } else {
    r.set_bits(kSr, kSrEos);
  }
  if (!line()) return false;
  model.board->nvic().raise(TSI_IRQn);
  return true;
}

void chain_tick(uint64_t generation) {
  if (generation != model.chain_generation || !model.free_running || !scanning()) {
    if (generation == model.chain_generation) model.chain_running = false;
    return;
  }
  scan();
  const uint64_t period = low_power_scanning() ? kTsiWakeScanPeriodNs : kTsiScanPeriodNs;
  model.board->schedule(model.board->now_ns() + period, [generation] { chain_tick(generation); });
}

void start_chain() {
  if (model.chain_running || !model.free_running || !scanning()) return;
  model.chain_running = true;
  const uint64_t generation = ++model.chain_generation;
  model.board->schedule(model.board->now_ns() + kTsiScanPeriodNs, [generation] { chain_tick(generation); });
}

// The clock-module pulse puts every register back to its reset value.
void reset_controller() { model.board->regs().declare(chip::kTsi); }

PeripheralRegistration tsi("tsi", [](Board& b) {
  // Levels go back to mid-scale too: a new board may sit where the last one was.
  std::fill(std::begin(model.level), std::end(model.level), uint8_t{128});
  model.board = &b;
  model.free_running = true;
  model.chain_running = false;
  model.chain_generation++;  // scans of the previous chip life end here
  b.keep_state(model);

  RegFile& r = b.regs();
  r.declare(chip::kTsi);
  // A level-sensitive request: reading the status while it is still up asks again.
  r.on_read(kSr, [&b](uint32_t stored) {
    if (line()) b.nvic().raise(TSI_IRQn);
    return stored;
  });
  for (unsigned ch = 0; ch < kChannels; ch++)
    r.on_read(dr(ch), [ch](uint32_t) { return static_cast<uint32_t>(reading_of(ch)); });
  for (uint32_t addr : {kCr, kScr, kChen})
    r.on_write(addr, [addr](uint32_t, uint32_t v) {
      model.board->regs().poke(addr, v);
      start_chain();
      return v;
    });
  r.on_write(chip::cpm::kTsiClockCtrl, [](uint32_t stored, uint32_t v) {
    if ((v & chip::cpm::kTsiClockBit) && !(stored & chip::cpm::kTsiClockBit)) reset_controller();
    return v;
  });
});

}  // namespace

void tsi_set_channel_level(unsigned ch, uint8_t level) {
  if (ch < kChannels) model.level[ch] = level;
}

uint8_t tsi_channel_level(unsigned ch) { return ch < kChannels ? model.level[ch] : 0; }

uint8_t tsi_channel_reading(unsigned ch) { return ch < kChannels && model.board ? reading_of(ch) : 0; }

bool tsi_scan_frame() { return model.board && scanning() && scan(); }

void tsi_set_free_running(bool on) {
  model.free_running = on;
  if (!on) {
    model.chain_generation++;
    model.chain_running = false;
  } else if (model.board) {
    start_chain();
  }
}

bool tsi_irq_line() { return model.board && line(); }

}  // namespace sim
