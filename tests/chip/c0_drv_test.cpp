// Companion-core driver against the simulated edge ports and memory window.
#include "c0_drv.h"

#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "periph_c0.h"

namespace {

// Exercises the companion-core driver's pin functions and image loader by watching the simulated
// registers and memory they change. The fixture powers a board and turns on the access log, so
// tests can check resulting values with peek, and the width, order or absence of accesses with the
// log. The pin tests cover the mapping to the two ports, the neighbouring bits, the turn to output
// on a write and the pins that are refused; the last test covers the image copy.
class C0Test : public ::testing::Test {
 protected:
  void SetUp() override {
    board.power_on();
    board.regs().log_enable(true);
  }
  uint8_t reg(uint32_t base, size_t field) { return static_cast<uint8_t>(board.regs().peek(base + field)); }
  uint8_t ddr(uint32_t base) { return reg(base, offsetof(EPORT_t, EPDDR)); }
  uint8_t dr(uint32_t base) { return reg(base, offsetof(EPORT_t, EPDR)); }
  sim::Board board{sim::BoardOptions{}};
};

// port is the one that must change, other the one that must stay zero, and bit the pin's mask
// within its port.
struct PinCase {
  EPORT_PINx pin;
  uint32_t port, other;
  uint8_t bit;
};

TEST_F(C0Test, PinsMapToTheirPortAndBitForConfigureWriteAndRead) {
  // The first and last pin of each port. The bit is the pin number modulo 8, so pin 15 is bit 7 of
  // port 1, mask 0x80.
  const PinCase cases[] = {{EPORT_PIN0, C0_EPORT0_BASE_ADDR, C0_EPORT1_BASE_ADDR, 0x01},
                           {EPORT_PIN7, C0_EPORT0_BASE_ADDR, C0_EPORT1_BASE_ADDR, 0x80},
                           {EPORT_PIN8, C0_EPORT1_BASE_ADDR, C0_EPORT0_BASE_ADDR, 0x01},
                           {EPORT_PIN15, C0_EPORT1_BASE_ADDR, C0_EPORT0_BASE_ADDR, 0x80}};
  for (const PinCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pin));
    // Each case starts from reset registers; bits left by an earlier pin would break the exact
    // comparisons.
    board.power_cycle();
    board.power_on();
    C0_EPORT_ConfigGpio(c.pin, 1);
    EXPECT_EQ(ddr(c.port), c.bit);
    C0_EPORT_WriteGpioData(c.pin, 1);
    EXPECT_EQ(dr(c.port), c.bit);
    EXPECT_EQ(C0_EPORT_ReadGpioData(c.pin), 1);
    C0_EPORT_WriteGpioData(c.pin, 0);
    EXPECT_EQ(dr(c.port), 0);
    EXPECT_EQ(C0_EPORT_ReadGpioData(c.pin), 0);

    // As an input the pin reads the level outside, not what EPDR holds.
    C0_EPORT_WriteGpioData(c.pin, 1);
    C0_EPORT_ConfigGpio(c.pin, 0);
    EXPECT_EQ(ddr(c.port), 0);
    EXPECT_EQ(C0_EPORT_ReadGpioData(c.pin), 0);
    sim::c0_set_input_level(c.pin, true);
    EXPECT_EQ(C0_EPORT_ReadGpioData(c.pin), 1);

    EXPECT_EQ(ddr(c.other), 0);
    EXPECT_EQ(dr(c.other), 0);
  }
}

TEST_F(C0Test, ChangesTouchOnlyThePinsBit) {
  const uint32_t ddr_addr = EPORT_REG_ADDR(C0_EPORT0_BASE_ADDR, EPDDR);
  const uint32_t dr_addr = EPORT_REG_ADDR(C0_EPORT0_BASE_ADDR, EPDR);
  // Mixed bits show any neighbour that changes. Direction: 0xA5 with bit 1 set is 0xA7, then with
  // bit 0 cleared 0xA6. Data: 0x5A with bit 3 cleared is 0x52, then with bit 2 set 0x56.
  board.regs().poke(ddr_addr, 0xA5);
  board.regs().poke(dr_addr, 0x5A);
  C0_EPORT_ConfigGpio(EPORT_PIN1, 7);  // any non-zero direction is output
  EXPECT_EQ(ddr(C0_EPORT0_BASE_ADDR), 0xA7);
  C0_EPORT_ConfigGpio(EPORT_PIN0, 0);
  EXPECT_EQ(ddr(C0_EPORT0_BASE_ADDR), 0xA6);
  C0_EPORT_WriteGpioData(EPORT_PIN3, 2);  // only 1 drives high
  EXPECT_EQ(dr(C0_EPORT0_BASE_ADDR), 0x52);
  C0_EPORT_WriteGpioData(EPORT_PIN2, 1);
  EXPECT_EQ(dr(C0_EPORT0_BASE_ADDR), 0x56);
  // Every change is one byte read and one byte write.
  for (const auto& a : board.regs().log()) EXPECT_EQ(a.width, 1);
}

TEST_F(C0Test, WritingAnInputPinMakesItAnOutput) {
  C0_EPORT_ConfigGpio(EPORT_PIN12, 0);
  // With the outside level low, the 1 read back below can come only from the driven pin.
  sim::c0_set_input_level(EPORT_PIN12, false);
  C0_EPORT_WriteGpioData(EPORT_PIN12, 1);
  EXPECT_EQ(ddr(C0_EPORT1_BASE_ADDR), 0x10);
  EXPECT_EQ(C0_EPORT_ReadGpioData(EPORT_PIN12), 1);
  // Direction first, then data.
  const auto& log = board.regs().log();
  // Entry 0 is the direction write of the configure call; entries 1 and 2 come from the data
  // write.
  std::vector<uint32_t> written;
  for (const auto& a : log)
    if (a.write) written.push_back(a.addr);
  ASSERT_GE(written.size(), 3u);
  EXPECT_EQ(written[1], EPORT_REG_ADDR(C0_EPORT1_BASE_ADDR, EPDDR));
  EXPECT_EQ(written[2], EPORT_REG_ADDR(C0_EPORT1_BASE_ADDR, EPDR));
}

TEST_F(C0Test, PinsAboveFifteenAreNotServed) {
  for (EPORT_PINx pin : {EPORT_PIN16, EPORT_PIN39}) {
    board.regs().log_clear();
    EXPECT_EQ(C0_EPORT_ReadGpioData(pin), -1);
    C0_EPORT_ConfigGpio(pin, 1);
    C0_EPORT_WriteGpioData(pin, 1);
    EXPECT_TRUE(board.regs().log().empty());
  }
}

TEST_F(C0Test, ImageLoadsByteForByteAtTheCompanionMemory) {
  // 37 is no multiple of 4, so a loader that copied whole words would show at the tail.
  std::vector<u8> image(37);
  for (size_t k = 0; k < image.size(); k++) image[k] = static_cast<u8>(0xC3 ^ (k * 7));
  board.regs().poke(C0_IMAGE_LOAD_ADDR + 37, 0xEE);
  C0_load_bin_to_mem(image.data(), static_cast<int>(image.size()));
  for (size_t k = 0; k < image.size(); k++)
    EXPECT_EQ(board.regs().peek(C0_IMAGE_LOAD_ADDR + static_cast<uint32_t>(k)), image[k]) << k;
  EXPECT_EQ(board.regs().peek(C0_IMAGE_LOAD_ADDR + 37), 0xEEu);  // nothing past the image
  // One access per image byte; the poke above and the peeks in the loop are not logged.
  EXPECT_EQ(board.regs().log().size(), image.size());

  board.regs().log_clear();
  // A zero or negative length must not touch memory at all.
  C0_load_bin_to_mem(image.data(), 0);
  C0_load_bin_to_mem(image.data(), -5);
  EXPECT_TRUE(board.regs().log().empty());
}

}  // namespace
