// Companion core's window: its memory takes program images, and of its two edge ports EPPDR
// reads an output pin's driven level and an input pin's level as set here.
#include "periph_c0.h"

#include "board.h"

namespace sim {
namespace {

using namespace chip::eport;

uint8_t input_level[chip::c0::kPins / 8];

PeripheralRegistration c0("c0", [](Board& b) {
  for (uint8_t& v : input_level) v = 0;
  b.keep_state(input_level);
  RegFile& r = b.regs();
  r.declare(chip::kC0Memory);
  for (const chip::Block& blk : chip::kC0Unmodelled) r.declare(blk);
  for (unsigned port = 0; port < chip::c0::kPins / 8; port++) {
    const uint32_t base = chip::c0::kEport[port];
    r.declare(chip::kC0Eport[port]);
    r.on_read(base + kEppdr, [&b, base, port](uint32_t) {
      const uint32_t out = b.regs().peek(base + kEpddr) & 0xFFu;
      return (b.regs().peek(base + kEpdr) & out) | (input_level[port] & ~out & 0xFFu);
    });
  }
});

}  // namespace

void c0_set_input_level(unsigned pin, bool high) {
  if (pin >= chip::c0::kPins) return;
  const uint8_t bit = static_cast<uint8_t>(1u << (pin % 8));
  if (high)
    input_level[pin / 8] |= bit;
  else
    input_level[pin / 8] &= static_cast<uint8_t>(~bit);
}

}  // namespace sim
