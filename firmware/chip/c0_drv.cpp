/*
 * Copies a program image into the companion core's memory and drives its pins through
 * memory-mapped port registers. Each pin call first rejects numbers outside the two ports, then
 * turns the number into a port address and a bit mask.
 */
#include "c0_drv.h"

#include "reg_access.h"

namespace {

constexpr uint32_t kC0Ports[C0_GPIO_COUNT / 8] = {C0_EPORT0_BASE_ADDR, C0_EPORT1_BASE_ADDR};

// Pin 10 gives index 1, the second port, and bit_of gives 1 << 2 = 0x04.
uint32_t port_of(EPORT_PINx pin) { return kC0Ports[static_cast<unsigned>(pin) / 8]; }
uint8_t bit_of(EPORT_PINx pin) { return static_cast<uint8_t>(1u << (static_cast<unsigned>(pin) % 8)); }
// The unsigned cast makes a negative number huge, so this one comparison rejects it too.
bool served(EPORT_PINx pin) { return static_cast<unsigned>(pin) < C0_GPIO_COUNT; }

// One read-modify-write of a byte register, touching only the pin's bit.
void write_pin_bit(uint32_t addr, uint8_t bit, bool on) {
  if (on)
    reg_set8(addr, bit);
  else
    reg_clear8(addr, bit);
}

}  // namespace

extern "C" {

// Byte writes: the window takes any alignment and the image needs none.
void C0_load_bin_to_mem(u8* bin_data, int size) {
  if (!bin_data) return;
  // A zero or negative size copies nothing.
  for (int k = 0; k < size; k++) reg_write8(C0_IMAGE_LOAD_ADDR + static_cast<uint32_t>(k), bin_data[k]);
}

void C0_EPORT_ConfigGpio(EPORT_PINx GpioNo, u8 GpioDir) {
  if (!served(GpioNo)) return;
  write_pin_bit(EPORT_REG_ADDR(port_of(GpioNo), EPDDR), bit_of(GpioNo), GpioDir != 0);
}

void C0_EPORT_WriteGpioData(EPORT_PINx GpioNo, u8 bitVal) {
  if (!served(GpioNo)) return;
  write_pin_bit(EPORT_REG_ADDR(port_of(GpioNo), EPDDR), bit_of(GpioNo), true);
  // Only 1 drives the pin high; 2 drives it low.
  write_pin_bit(EPORT_REG_ADDR(port_of(GpioNo), EPDR), bit_of(GpioNo), bitVal == 1);
}

s8 C0_EPORT_ReadGpioData(EPORT_PINx GpioNo) {
  if (!served(GpioNo)) return -1;
  return (reg_read8(EPORT_REG_ADDR(port_of(GpioNo), EPPDR)) & bit_of(GpioNo)) ? 1 : 0;
}

}  // extern "C"
