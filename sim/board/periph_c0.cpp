// Companion core's two edge ports inside the main core's window: EPPDR is the pin level.
#include "periph_c0.h"

#include "board.h"
#include "c0_drv.h"

namespace sim {
namespace {

uint8_t input_level[C0_GPIO_COUNT / 8];

PeripheralRegistration c0("c0", [](Board& b) {
  for (uint8_t& v : input_level) v = 0;
  b.keep_state(input_level);
  RegFile& r = b.regs();
  for (unsigned port = 0; port < C0_GPIO_COUNT / 8; port++) {
    const uint32_t base = port ? C0_EPORT1_BASE_ADDR : C0_EPORT0_BASE_ADDR;
    const uint32_t ddr = EPORT_REG_ADDR(base, EPDDR), dr = EPORT_REG_ADDR(base, EPDR);
    r.on_read(EPORT_REG_ADDR(base, EPPDR), [&b, ddr, dr, port](uint32_t) {
      const uint32_t out = b.regs().peek(ddr) & 0xFFu;
      return (b.regs().peek(dr) & out) | (input_level[port] & ~out & 0xFFu);
    });
    r.read_only(EPORT_REG_ADDR(base, EPPDR));
  }
});

}  // namespace

void c0_set_input_level(unsigned pin, bool high) {
  if (pin >= C0_GPIO_COUNT) return;
  const uint8_t bit = static_cast<uint8_t>(1u << (pin % 8));
  if (high)
    input_level[pin / 8] |= bit;
  else
    input_level[pin / 8] &= static_cast<uint8_t>(~bit);
}

}  // namespace sim
