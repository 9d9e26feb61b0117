// Touch-sensing controller as registers: data registers follow the channel levels and base codes,
// scans set the status flags, and the interrupt request stays up while a flag is enabled.
#include "periph_tsi.h"

#include <algorithm>

#include "board.h"
#include "chip_irq.h"
#include "tsi.h"

namespace sim {
namespace {

constexpr uint8_t kMidCode = 32;
constexpr int kCodeStep = 4;

struct TsiModel {
  Board* board = nullptr;
  uint8_t level[TSI_CHANNELS];
  bool free_running = true;
  bool chain_running = false;
  uint64_t chain_generation = 0;
};
TsiModel model;

uint32_t reg(uint32_t off) { return model.board->regs().peek(TSI_REG(off)); }

bool low_power_scanning() { return reg(TSI_SCR_OFFSET) == TSI_SCR_LOWPOWER && (reg(TSI_CR_OFFSET) & TSI_CR_LOWPOWER); }
bool scanning() { return (reg(TSI_CR_OFFSET) & TSI_CR_EN) || low_power_scanning(); }

uint8_t reading_of(unsigned ch) {
  const int code = static_cast<int>(model.board->regs().peek(TSI_BCR_ADDR(ch)) & 0x3Fu);
  return static_cast<uint8_t>(std::clamp(model.level[ch] + kCodeStep * (code - kMidCode), 0, 255));
}

uint8_t wake_threshold(unsigned ch) {
  return static_cast<uint8_t>((model.board->regs().peek(TSI_WTHR_ADDR(ch)) >> (8 * (ch % 4))) & 0x3Fu);
}

bool line() {
  const uint32_t sr = reg(TSI_SR_OFFSET), ier = reg(TSI_IER_OFFSET);
  return ((sr & TSI_SR_EOS) && (ier & TSI_IER_EOS)) || ((sr & TSI_SR_AWD) && (ier & TSI_IER_AWD));
}

bool scan() {
  RegFile& r = model.board->regs();
  if (low_power_scanning()) {
    const uint32_t channels = reg(TSI_CHEN_OFFSET) & TSI_CHEN_MASK;
    for (unsigned ch = 0; ch < TSI_CHANNELS; ch++)
      if ((channels >> ch) & 1u && reading_of(ch) > 128 + wake_threshold(ch)) r.set_bits(TSI_REG(TSI_SR_OFFSET), TSI_SR_AWD);
  } else {
    r.set_bits(TSI_REG(TSI_SR_OFFSET), TSI_SR_EOS);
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

// Everything the clock-module pulse puts back to its reset value.
void reset_controller() {
  RegFile& r = model.board->regs();
  for (uint32_t off : {TSI_SR_OFFSET, TSI_IER_OFFSET, TSI_SCR_OFFSET, TSI_CR_OFFSET, TSI_LPCR_OFFSET, TSI_CALR_OFFSET,
                       TSI_CHEN_OFFSET})
    r.poke(TSI_REG(off), 0);
  for (unsigned ch = 0; ch < TSI_CHANNELS; ch++) {
    r.poke(TSI_BCR_ADDR(ch), 0);
    r.poke(TSI_CLR_ADDR(ch), 0);
  }
  for (unsigned w = 0; w < TSI_CHANNELS; w += 4) r.poke(TSI_WTHR_ADDR(w), 0);
}

PeripheralRegistration tsi("tsi", [](Board& b) {
  // Levels go back to mid-scale too: a new board may sit where the last one was.
  std::fill(std::begin(model.level), std::end(model.level), uint8_t{128});
  model.board = &b;
  model.free_running = true;
  model.chain_running = false;
  model.chain_generation++;  // scans of the previous chip life end here
  b.keep_state(model);

  RegFile& r = b.regs();
  r.write_one_to_clear(TSI_REG(TSI_SR_OFFSET), TSI_SR_AWD | TSI_SR_EOS);
  // A level-sensitive request: reading the status while it is still up asks again.
  r.on_read(TSI_REG(TSI_SR_OFFSET), [&b](uint32_t stored) {
    if (line()) b.nvic().raise(TSI_IRQn);
    return stored;
  });
  for (unsigned ch = 0; ch < TSI_CHANNELS; ch++) {
    r.on_read(TSI_DR_ADDR(ch), [ch](uint32_t) { return static_cast<uint32_t>(reading_of(ch)); });
    r.read_only(TSI_DR_ADDR(ch));
  }
  for (uint32_t off : {TSI_CR_OFFSET, TSI_SCR_OFFSET, TSI_CHEN_OFFSET})
    r.on_write(TSI_REG(off), [off](uint32_t, uint32_t v) {
      model.board->regs().poke(TSI_REG(off), v);
      start_chain();
      return v;
    });
  r.on_write(TSI_CPM_CTRL_ADDR, [](uint32_t stored, uint32_t v) {
    if ((v & TSI_CPM_CTRL_BIT) && !(stored & TSI_CPM_CTRL_BIT)) reset_controller();
    return v;
  });
});

}  // namespace

void tsi_set_channel_level(unsigned ch, uint8_t level) {
  if (ch < TSI_CHANNELS) model.level[ch] = level;
}

uint8_t tsi_channel_level(unsigned ch) { return ch < TSI_CHANNELS ? model.level[ch] : 0; }

uint8_t tsi_channel_reading(unsigned ch) { return ch < TSI_CHANNELS && model.board ? reading_of(ch) : 0; }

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
