/*
 * Controls port pins through two layers. Calls taking a pin number from 0 to 39 check it, split it
 * into a register block (number / 8) and a bit (number % 8), and then write the block directly or
 * go through the block-level calls. The calls that set a direction or trigger by pin number first
 * take the pin from its other function; block-level calls do no such routing, so their caller must
 * have it in place. No state is kept in RAM: the registers hold everything.
 */
#include "eport.h"

#include "chip_irq.h"
#include "reg_access.h"
#include "vendor_support.h"

namespace {

// Indexed by pin / 8, so the order of the entries defines the pin numbering.
constexpr uint32_t kBlocks[EPORT_PIN_COUNT / 8] = {EPORT_BASE_ADDR, EPORT1_BASE_ADDR, EPORT2_BASE_ADDR,
                                                   EPORT3_BASE_ADDR, EPORT4_BASE_ADDR};

// Pins that the I/O controller must take from another function before they act as port pins.
struct PinRoute {
  // Both ends are inclusive.
  uint8_t first, last;
  uint32_t swap_set, swap_clear;
  uint32_t clkout_clear;  // CLKOUT_RSTOUT_CONTROL_REG bits
};
// The ranges do not overlap. Pins in no row (0 to 5, 8, 12 and 13) need no switching here. A row's
// bits act for its whole range, so routing pin 9 also takes 10 and 11.
constexpr PinRoute kRoutes[] = {
    {9, 11, 1u << 0, 0, 0},   {14, 15, 0, 1u << 1, 0},  {38, 39, 1u << 2, 0, 0},
    {6, 7, 0, 1u << 4, 0},    {32, 37, 1u << 7, 0, 0},  {26, 31, 1u << 12, 0, 0},
    {22, 25, 1u << 13, 0, 0xF0000000u},                 {18, 21, 1u << 14, 0, 0},
    {16, 17, 1u << 15, 0, 0},
};

uint32_t block_of(uint32_t pin) { return kBlocks[pin / 8]; }
uint8_t bit_of(uint32_t pin) { return static_cast<uint8_t>(1u << (pin % 8)); }
EPORT_t* block_ptr(uint32_t pin) { return reinterpret_cast<EPORT_t*>(static_cast<uintptr_t>(block_of(pin))); }

// Only EPORT_ConfigGpio passes with_clkout as true; interrupt set-up leaves the clock-output bits
// alone.
void route_pin(uint32_t pin, bool with_clkout) {
  for (const PinRoute& r : kRoutes) {
    if (pin < r.first || pin > r.last) continue;
    if (with_clkout && r.clkout_clear) reg_clear32(CLKOUT_RSTOUT_CONTROL_REG, r.clkout_clear);
    if (r.swap_set) reg_set32(SWAP_CONTROL_REG, r.swap_set);
    if (r.swap_clear) reg_clear32(SWAP_CONTROL_REG, r.swap_clear);
    return;
  }
}

void write_bit8(uint32_t addr, uint8_t bit, bool on) {
  if (on)
    reg_set8(addr, bit);
  else
    reg_clear8(addr, bit);
}

// Two EPPAR bits per pin: 00 level (polarity in EPLPR), 01 rising, 10 falling, 11 both edges.
void set_trigger(EPORT_t* eport, u8 pin, EPORT_TriggerMode_t mode) {
  uint16_t field = 0;
  switch (mode) {
    case EPORT_HIGH_LEVEL_TRIGGER:
    case EPORT_LOW_LEVEL_TRIGGER: field = 0; break;
    case EPORT_RISING_EDGE_TRIGGER: field = 1; break;
    case EPORT_FALLING_EDGE_TRIGGER: field = 2; break;
    case EPORT_BOTH_EDGE_TRIGGER: field = 3; break;
  }
  const uint32_t eppar = EPORT_REG_ADDR(eport, EPPAR);
  // For pin 3 and a falling edge, the shift is 6: mask 0x00C0 is cleared and 2 << 6 = 0x0080 is
  // put in.
  const uint16_t v = reg_read16(eppar) & static_cast<uint16_t>(~(3u << (2 * pin)));
  reg_write16(eppar, static_cast<uint16_t>(v | (field << (2 * pin))));
  // Edge modes leave the old polarity bit in EPLPR.
  if (mode == EPORT_HIGH_LEVEL_TRIGGER || mode == EPORT_LOW_LEVEL_TRIGGER)
    write_bit8(EPORT_REG_ADDR(eport, EPLPR), bit_of(pin), mode == EPORT_HIGH_LEVEL_TRIGGER);
}

EPORT_TriggerMode_t trigger_of(EPORT_INT_MODE mode) {
  switch (mode) {
    case LOW_LEVEL_INT: return EPORT_LOW_LEVEL_TRIGGER;
    case HIGH_LEVEL_INT: return EPORT_HIGH_LEVEL_TRIGGER;
    case RISING_EDGE_INT: return EPORT_RISING_EDGE_TRIGGER;
    case FALLING_EDGE_INT: return EPORT_FALLING_EDGE_TRIGGER;
    case RISING_FALLING_EDGE_INT: break;
  }
  // Reached for both edges and for a value outside the enum.
  return EPORT_BOTH_EDGE_TRIGGER;
}

bool pin_ok(uint32_t pin) { return pin < EPORT_PIN_COUNT; }

}  // namespace

// Any nonzero GpioDir means output. A refused pin returns -1 with no register touched.
s8 EPORT_ConfigGpio(EPORT_PINx GpioNo, u8 GpioDir) {
  if (!pin_ok(GpioNo)) return -1;
  route_pin(GpioNo, true);
  write_bit8(EPORT_REG_ADDR(block_of(GpioNo), EPDDR), bit_of(GpioNo), GpioDir != 0);
  return 0;
}

// Gives 0 or 1 from the pin itself, without changing its routing or direction.
s8 EPORT_ReadGpioData(EPORT_PINx GpioNo) {
  if (!pin_ok(GpioNo)) return -1;
  return EPORT_ReadPin(block_ptr(GpioNo), static_cast<u8>(GpioNo % 8));
}

void EPORT_Init(EPORT_PINx PINx, EPORT_INT_MODE IntMode) {
  if (!pin_ok(PINx)) return;
  const uint32_t group = PINx / 8;
  // Blocks 0 and 2 share one run of eight interrupt numbers, and blocks 1, 3 and 4 the other. Pins
  // 3 and 19 both give EPORT0_0_IRQn + 3, so a handler must check EPFR to tell them apart.
  const uint8_t irqn = static_cast<uint8_t>(((group == 0 || group == 2) ? EPORT0_0_IRQn : EPORT1_0_IRQn) + PINx % 8);
  NVIC_Init(3, 3, irqn, 2);
  EPORT_ITTypeConfig(PINx, IntMode);
  // Enabled last, so that a pin that was off cannot interrupt under its previous trigger mode.
  EPORT_ITConfig(PINx, ENABLE);
}

// Also forces the pin to input; EPIER is left as it was.
void EPORT_ITTypeConfig(EPORT_PINx IntNo, EPORT_INT_MODE IntMode) {
  if (!pin_ok(IntNo)) return;
  route_pin(IntNo, false);
  EPORT_t* eport = block_ptr(IntNo);
  write_bit8(EPORT_REG_ADDR(eport, EPDDR), bit_of(IntNo), false);
  set_trigger(eport, static_cast<u8>(IntNo % 8), trigger_of(IntMode));
}

void EPORT_ITConfig(EPORT_PINx IntNo, FunctionalState NewState) {
  if (!pin_ok(IntNo)) return;
  if (NewState != DISABLE)
    EPORT_EnableInterrupt(block_ptr(IntNo), static_cast<u8>(IntNo % 8));
  else
    EPORT_DisableInterrupt(block_ptr(IntNo), static_cast<u8>(IntNo % 8));
}

// Leaves EPIER alone, so interrupts are enabled separately.
void EPORT_PinControlConfig(EPORT_t* eport, u8 pin, const EPORT_ControlConfig_t* config) {
  if (pin > 7) return;
  set_trigger(eport, pin, config->TriggerMode);
  write_bit8(EPORT_REG_ADDR(eport, EPDDR), bit_of(pin), config->Direction == EPORT_OUTPUT);
  write_bit8(EPORT_REG_ADDR(eport, EPPUER), bit_of(pin), config->PullUp != DISABLE);
  write_bit8(EPORT_REG_ADDR(eport, EPODER), bit_of(pin), config->OpenDrain != DISABLE);
}

void EPORT_EnableInterrupt(EPORT_t* eport, u8 pin) {
  if (pin <= 7) reg_set8(EPORT_REG_ADDR(eport, EPIER), bit_of(pin));
}

void EPORT_DisableInterrupt(EPORT_t* eport, u8 pin) {
  if (pin <= 7) reg_clear8(EPORT_REG_ADDR(eport, EPIER), bit_of(pin));
}

void EPORT_ClearInterrupt(EPORT_t* eport, u8 pin) {
  // A plain write, because a read-modify-write would write back other pending flags as ones and
  // clear them too.
  if (pin <= 7) reg_write8(EPORT_REG_ADDR(eport, EPFR), bit_of(pin));  // write one to clear
}

// Reports the flag whether or not the interrupt is enabled.
u8 EPORT_IsInterrupt(EPORT_t* eport, u8 pin) {
  return pin <= 7 ? static_cast<u8>((reg_read8(EPORT_REG_ADDR(eport, EPFR)) >> pin) & 1u) : u8{0};
}

u8 EPORT_ReadPort(EPORT_t* eport) { return reg_read8(EPORT_REG_ADDR(eport, EPPDR)); }

// Replaces the data bits of all eight pins at once; EPORT_WritePin changes one.
void EPORT_WritePort(EPORT_t* eport, u8 level) { reg_write8(EPORT_REG_ADDR(eport, EPDR), level); }

u8 EPORT_ReadPin(EPORT_t* eport, u8 pin) {
  return pin <= 7 ? static_cast<u8>((EPORT_ReadPort(eport) >> pin) & 1u) : u8{0};
}

void EPORT_WritePin(EPORT_t* eport, u8 pin, u8 level) {
  if (pin <= 7) write_bit8(EPORT_REG_ADDR(eport, EPDR), bit_of(pin), level != 0);
}
