// The start-up strap on the first I2C controller's SDA pad: with the pads taken as port pins,
// the pin data register's SDA bit reads the level the production fixture holds.
#include "board.h"
#include "reboot_demo.h"

namespace sim {
namespace {

PeripheralRegistration strap("strap", [](Board& b) {
  b.regs().on_read(I2C1_PDR_ADDR, [&b](uint32_t v) {
    const bool port_pins = (b.regs().peek(I2C1_PCR_ADDR) & I2C_PCR_GPIO_BITS) == I2C_PCR_GPIO_BITS;
    const uint32_t sda = 1u << I2C_SDA;
    return (v & ~sda) | (port_pins && b.gpio().strap() ? sda : 0u);
  });
  b.regs().read_only(I2C1_PDR_ADDR);
});

}  // namespace
}  // namespace sim
