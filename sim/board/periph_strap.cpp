// The start-up strap on the first I2C controller's SDA pad: with the pads taken as port pins,
// the pin data register's SDA bit reads the level the production fixture holds.
#include "board.h"

namespace sim {
namespace {

using namespace chip::i2c1;

PeripheralRegistration strap("strap", [](Board& b) {
  b.regs().declare(chip::kI2c1);
  b.regs().on_read(kPdr, [&b](uint32_t v) {
    const bool port_pins = (b.regs().peek(kPcr) & kPcrGpio) == kPcrGpio;
    return (v & ~kSda) | (port_pins && b.gpio().strap() ? kSda : 0u);
  });
});

}  // namespace
}  // namespace sim
