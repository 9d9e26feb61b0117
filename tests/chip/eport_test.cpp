// Edge-port driver at register level: pin routing through the I/O controller, direction, data,
// trigger encoding and interrupt lines, and the refusal of pins above 39.
#include <gtest/gtest.h>

#include "board.h"
#include "eport.h"

namespace {

// Checks the edge-port driver by presetting simulated registers with poke, calling the driver and
// comparing what peek then finds. Every test gets its own Board, powered on in SetUp, so register
// changes do not carry over from one test to another. Most presets hold ones where the driver must
// clear and zeros where it must set, which shows up stray changes to neighbouring bits as well as
// missing ones.
class Eport : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(board.power_on()); }
  uint32_t peek(uint32_t a) { return board.regs().peek(a); }
  sim::Board board{sim::BoardOptions{}};
};

// The log records reads as well as writes, so an empty log means the range check comes before any
// register access. It is switched on after SetUp has powered the board, which keeps start-up
// accesses out of it.
TEST_F(Eport, PinAbove39TouchesNothing) {
  board.regs().log_enable(true);
  EXPECT_EQ(EPORT_ConfigGpio(static_cast<EPORT_PINx>(40), 1), -1);
  EXPECT_EQ(EPORT_ReadGpioData(static_cast<EPORT_PINx>(40)), -1);
  EPORT_Init(static_cast<EPORT_PINx>(40), RISING_EDGE_INT);
  EPORT_ITTypeConfig(static_cast<EPORT_PINx>(41), LOW_LEVEL_INT);
  EPORT_ITConfig(static_cast<EPORT_PINx>(255), ENABLE);
  EXPECT_TRUE(board.regs().log().empty());
}

TEST_F(Eport, ConfigGpioRoutesPinsAndSetsDirection) {
  // Bits 1 and 4 start set because some pins are routed by clearing a bit: pins 6 and 7 must clear
  // bit 4, pin 14 must clear bit 1. The other pins either set a bit of their own or, like 0, 5 and
  // 12, change nothing.
  constexpr uint32_t kSwapBefore = (1u << 1) | (1u << 4);
  const struct {
    unsigned pin;
    // Whole register values, so a routing bit changed for the wrong pin fails too. Only pins 22
    // and 25 also lose the top four bits of the clock-out register.
    uint32_t swap_after, clkout_after;
  } cases[] = {
      {0, kSwapBefore, 0xF0000001u},          {5, kSwapBefore, 0xF0000001u},
      {6, 1u << 1, 0xF0000001u},              {7, 1u << 1, 0xF0000001u},
      {9, kSwapBefore | 1u, 0xF0000001u},     {11, kSwapBefore | 1u, 0xF0000001u},
      {12, kSwapBefore, 0xF0000001u},         {14, 1u << 4, 0xF0000001u},
      {16, kSwapBefore | 1u << 15, 0xF0000001u}, {18, kSwapBefore | 1u << 14, 0xF0000001u},
      {22, kSwapBefore | 1u << 13, 0x00000001u}, {25, kSwapBefore | 1u << 13, 0x00000001u},
      {26, kSwapBefore | 1u << 12, 0xF0000001u}, {31, kSwapBefore | 1u << 12, 0xF0000001u},
      {32, kSwapBefore | 1u << 7, 0xF0000001u},  {37, kSwapBefore | 1u << 7, 0xF0000001u},
      {38, kSwapBefore | 1u << 2, 0xF0000001u},  {39, kSwapBefore | 1u << 2, 0xF0000001u},
  };
  // Indexed by pin / 8, with pin % 8 as the bit: pin 22 is bit 6 of block 2, pin 39 is bit 7 of
  // block 4.
  const uint32_t blocks[] = {EPORT_BASE_ADDR, EPORT1_BASE_ADDR, EPORT2_BASE_ADDR, EPORT3_BASE_ADDR, EPORT4_BASE_ADDR};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin);
    // Routing bits would pile up from pin to pin, so both control registers are put back before
    // each case.
    board.regs().poke(SWAP_CONTROL_REG, kSwapBefore);
    board.regs().poke(CLKOUT_RSTOUT_CONTROL_REG, 0xF0000001u);
    const uint32_t ddr = EPORT_REG_ADDR(blocks[c.pin / 8], EPDDR);
    board.regs().poke(ddr, 0x00);
    ASSERT_EQ(EPORT_ConfigGpio(static_cast<EPORT_PINx>(c.pin), 1), 0);
    EXPECT_EQ(peek(SWAP_CONTROL_REG), c.swap_after);
    EXPECT_EQ(peek(CLKOUT_RSTOUT_CONTROL_REG), c.clkout_after);
    EXPECT_EQ(peek(ddr), 1u << (c.pin % 8));
    // The opposite preset for the input direction: for pin 22 the output call turns 0x00 into
    // 0x40, and this one turns 0xFF into 0xBF.
    board.regs().poke(ddr, 0xFF);
    ASSERT_EQ(EPORT_ConfigGpio(static_cast<EPORT_PINx>(c.pin), 0), 0);
    EXPECT_EQ(peek(ddr), 0xFFu & ~(1u << (c.pin % 8)));
  }
}

TEST_F(Eport, ReadGpioDataReadsThePinBitOfItsBlock) {
  board.regs().poke(EPORT_REG_ADDR(EPORT1_BASE_ADDR, EPPDR), 0x01);  // pin 8
  board.regs().poke(EPORT_REG_ADDR(EPORT4_BASE_ADDR, EPPDR), 0x80);  // pin 39
  // The result is 0 or 1, not the masked register value: pin 39 sits at 0x80 and still reads as 1.
  EXPECT_EQ(EPORT_ReadGpioData(EPORT_PIN8), 1);
  EXPECT_EQ(EPORT_ReadGpioData(EPORT_PIN9), 0);
  EXPECT_EQ(EPORT_ReadGpioData(EPORT_PIN0), 0);
  EXPECT_EQ(EPORT_ReadGpioData(EPORT_PIN39), 1);
  EXPECT_EQ(EPORT_ReadGpioData(EPORT_PIN38), 0);
}

TEST_F(Eport, InterruptModesProgramTriggerAndPolarity) {
  const struct {
    EPORT_INT_MODE mode;
    uint16_t field;
    uint8_t polarity;
  } cases[] = {
      {LOW_LEVEL_INT, 0, 0}, {HIGH_LEVEL_INT, 0, 1}, {RISING_EDGE_INT, 1, 0},
      {FALLING_EDGE_INT, 2, 0}, {RISING_FALLING_EDGE_INT, 3, 0},
  };
  const uint32_t eppar = EPORT_REG_ADDR(EPORT2, EPPAR), eplpr = EPORT_REG_ADDR(EPORT2, EPLPR);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // Each pin has a two-bit trigger field, at bits 14 and 15 for bit 7 of the block. Starting
    // from all ones, the falling edge (2) must give 0xBFFF and the level modes must clear the
    // field to 0x3FFF.
    board.regs().poke(eppar, 0xFFFF);
    board.regs().poke(eplpr, 0x80);
    board.regs().poke(EPORT_REG_ADDR(EPORT2, EPDDR), 0xFF);
    board.regs().poke(CLKOUT_RSTOUT_CONTROL_REG, 0xF0000000u);
    EPORT_ITTypeConfig(EPORT_PIN23, c.mode);  // bit 7 of block 2
    EXPECT_EQ(peek(eppar), 0x3FFFu | (uint32_t{c.field} << 14));
    // Polarity tells low level from high level, which share trigger field 0, so it is compared for
    // those two modes only.
    if (c.field == 0) {
      EXPECT_EQ(peek(eplpr), uint32_t{c.polarity} << 7);
    }
    EXPECT_EQ(peek(EPORT_REG_ADDR(EPORT2, EPDDR)), 0x7Fu);  // made an input
    EXPECT_EQ(peek(CLKOUT_RSTOUT_CONTROL_REG), 0xF0000000u);  // interrupt routing leaves it alone
    EXPECT_NE(peek(SWAP_CONTROL_REG) & (1u << 13), 0u);
  }
}

TEST_F(Eport, InitEnablesTheLineOfThePin) {
  const struct {
    EPORT_PINx pin;
    unsigned irqn;
    EPORT_t* block;
  } cases[] = {
      {EPORT_PIN3, 44, EPORT}, {EPORT_PIN17, 42, EPORT2}, {EPORT_PIN9, 50, EPORT1},
      {EPORT_PIN31, 56, EPORT3}, {EPORT_PIN32, 49, EPORT4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pin));
    EPORT_Init(c.pin, FALLING_EDGE_INT);
    EXPECT_TRUE(board.irq_enabled(c.irqn));
    // Exact values work without a preset because each case uses a different block, whose enable
    // and trigger registers no earlier case has touched.
    EXPECT_EQ(peek(EPORT_REG_ADDR(c.block, EPIER)), 1u << (c.pin % 8));
    // The falling edge is code 2 in the pin's two-bit field: pin 3 gives 2 << 6 = 0x80, pin 17
    // gives 2 << 2 = 0x08.
    EXPECT_EQ(peek(EPORT_REG_ADDR(c.block, EPPAR)), 2u << (2 * (c.pin % 8)));
    EPORT_ITConfig(c.pin, DISABLE);
    EXPECT_EQ(peek(EPORT_REG_ADDR(c.block, EPIER)), 0u);
  }
}

TEST_F(Eport, BlockOperationsTouchOnlyTheirBit) {
  EPORT_t* e = EPORT3;
  // 0x5A becomes 0x5B when bit 0 is set, 0x59 when bit 1 is cleared and 0x5D when bit 2 is set.
  board.regs().poke(EPORT_REG_ADDR(e, EPDR), 0x5A);
  EPORT_WritePin(e, 0, 1);
  EPORT_WritePin(e, 1, 0);
  EPORT_WritePin(e, 2, 7);  // any non-zero level drives high
  EXPECT_EQ(peek(EPORT_REG_ADDR(e, EPDR)), 0x5Du);
  EPORT_WritePort(e, 0x81);
  EXPECT_EQ(peek(EPORT_REG_ADDR(e, EPDR)), 0x81u);

  board.regs().poke(EPORT_REG_ADDR(e, EPPDR), 0x24);
  EXPECT_EQ(EPORT_ReadPort(e), 0x24);
  EXPECT_EQ(EPORT_ReadPin(e, 2), 1);
  EXPECT_EQ(EPORT_ReadPin(e, 3), 0);

  board.regs().poke(EPORT_REG_ADDR(e, EPFR), 0x0C);
  EXPECT_EQ(EPORT_IsInterrupt(e, 3), 1);
  EPORT_ClearInterrupt(e, 3);
  EXPECT_EQ(peek(EPORT_REG_ADDR(e, EPFR)), 0x04u);  // the other pending flag stays
  EXPECT_EQ(EPORT_IsInterrupt(e, 3), 0);

  board.regs().poke(EPORT_REG_ADDR(e, EPIER), 0x10);
  EPORT_EnableInterrupt(e, 1);
  EPORT_DisableInterrupt(e, 4);
  EXPECT_EQ(peek(EPORT_REG_ADDR(e, EPIER)), 0x02u);
}

TEST_F(Eport, PinControlConfig) {
  EPORT_t* e = EPORT1;
  const EPORT_ControlConfig_t on{EPORT_HIGH_LEVEL_TRIGGER, EPORT_OUTPUT, ENABLE, ENABLE};
  EPORT_PinControlConfig(e, 6, &on);
  EXPECT_EQ(peek(EPORT_REG_ADDR(e, EPPAR)), 0u);
  EXPECT_EQ(peek(EPORT_REG_ADDR(e, EPLPR)), 0x40u);
  EXPECT_EQ(peek(EPORT_REG_ADDR(e, EPDDR)), 0x40u);
  EXPECT_EQ(peek(EPORT_REG_ADDR(e, EPPUER)), 0x40u);
  EXPECT_EQ(peek(EPORT_REG_ADDR(e, EPODER)), 0x40u);
  // Reverses the first configuration on the same pin, so every bit set above has to be cleared
  // again, while the trigger field goes from 0 to 3 at bits 12 and 13.
  const EPORT_ControlConfig_t off{EPORT_BOTH_EDGE_TRIGGER, EPORT_INPUT, DISABLE, DISABLE};
  EPORT_PinControlConfig(e, 6, &off);
  EXPECT_EQ(peek(EPORT_REG_ADDR(e, EPPAR)), 3u << 12);
  EXPECT_EQ(peek(EPORT_REG_ADDR(e, EPDDR)) | peek(EPORT_REG_ADDR(e, EPPUER)) | peek(EPORT_REG_ADDR(e, EPODER)), 0u);
}

}  // namespace
