// Accesses the chip would not answer: each is one `fault` line in the board's trace, naming the
// access, its width and what lies at the address; it changes nothing and reads 0. The models
// install a behaviour only on registers they declare, on the host board and on the emulated chip.
#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "chip_periph.h"
#include "rtc.h"
#include "sys_clock.h"

namespace {

struct RegFaults : ::testing::Test {
  sim::Board board{sim::BoardOptions{}};
  void SetUp() override { ASSERT_TRUE(board.power_on()); }
  std::vector<std::string> fault_lines() {
    std::vector<std::string> out;
    for (const auto& l : board.trace().lines())
      if (l.find(" fault ") != std::string::npos) out.push_back(l);
    return out;
  }
};

TEST_F(RegFaults, EachUnansweredAccessIsOneFaultLineAndChangesNothing) {
  const struct {
    bool write;
    unsigned width;
    uint32_t addr, value;
    const char* line;
  } cases[] = {
      {true, 4, 0x40001234, 1, "fault unhandled 32-bit write of 0x00000001 to 0x40001234 in no peripheral"},
      {false, 4, 0x4000C020, 0, "fault unhandled 32-bit read of 0x4000c020 in the RTC's range, no such register"},
      {false, 2, 0x08147000, 0, "fault unhandled 16-bit read of 0x08147000 in no peripheral"},
      {true, 1, 0x08146010, 3,
       "fault unhandled 8-bit write of 0x00000003 to 0x08146010 in the companion core's I/O "
       "controller's range, no such register"},
      {true, 4, 0x4000C010, 7,
       "fault unhandled 32-bit write of 0x00000007 to 0x4000c010: the RTC's PRTCR is read-only"},
      {true, 4, 0x40023028, 9,
       "fault unhandled 32-bit write of 0x00000009 to 0x40023028: the touch-sensing "
       "controller's DR[3] is read-only"},
      {false, 4, 0x40014004, 0, "fault unhandled 32-bit read of 0x40014004: SCI2's SR1 is 8-bit"},
      {true, 4, 0x082000C0, 0,
       "fault unhandled 32-bit write of 0x00000000 to 0x082000c0: the flash information "
       "area is read-only"},
      {false, 4, 0x400341FE, 0,
       "fault unhandled 32-bit read of 0x400341fe in the power control block's range, "
       "no such register"},
  };
  for (const auto& c : cases) {
    const size_t before = board.trace().lines().size();
    const uint32_t stored = board.regs().peek(c.addr);
    if (c.write) {
      board.reg_write(c.addr, c.width, c.value);
      EXPECT_EQ(board.regs().peek(c.addr), stored) << c.line;
    } else {
      EXPECT_EQ(board.reg_read(c.addr, c.width), 0u) << c.line;
    }
    ASSERT_EQ(board.trace().lines().size(), before + 1) << c.line;
    const std::string& l = board.trace().lines().back();
    EXPECT_EQ(l.substr(l.find(' ') + 1), c.line);
  }
  EXPECT_EQ(board.regs().faults().size(), std::size(cases));
}

TEST_F(RegFaults, APollingLoopOnAWrongAddressSaysItOncePerDirectionAndChipLife) {
  for (int i = 0; i < 5; i++) board.reg_read(0x40003810, 4);
  board.reg_write(0x40003810, 4, 1);
  EXPECT_EQ(fault_lines().size(), 2u);
  board.power_cycle();
  board.power_on();
  board.reg_read(0x40003810, 4);
  EXPECT_EQ(fault_lines().size(), 3u) << "a new chip life reports it again";
  EXPECT_NE(fault_lines().back().find("in the flash controller's range"), std::string::npos) << fault_lines().back();
}

TEST_F(RegFaults, DeclaredAccessKindsAndWindowsAnswerWithoutFaults) {
  board.regs().log_enable(true);
  // Write-only: stores for the model, reads 0.
  board.reg_write(0x4000C01C, 4, 0x12345678);
  EXPECT_EQ(board.reg_read(0x4000C01C, 4), 0u);
  // A narrower access at a register's address reads its low part.
  board.reg_write(0x40004040, 4, 0x000FF836);
  EXPECT_EQ(board.reg_read(0x40004040, 1), 0x36u);
  // Memory windows take any width at any offset inside them.
  board.reg_write(0x08100001, 4, 0xA1B2C3D4);
  EXPECT_EQ(board.reg_read(0x08100002, 2), 0xB2C3u);
  board.reg_write(0x40034104, 1, 0x80);
  EXPECT_EQ(board.reg_read(0x40034104, 1), 0x80u);
  EXPECT_EQ(board.reg_read(0x082000C0, 4), 0xFFFFFFFFu) << "the information area reads erased";
  EXPECT_TRUE(fault_lines().empty()) << fault_lines().front();
  EXPECT_EQ(board.regs().log().size(), 9u) << "the log keeps every access";
}

TEST_F(RegFaults, ModelsAttachBehaviourOnlyToRegistersTheyDeclare) {
  EXPECT_TRUE(board.regs().undeclared_behaviours().empty());
  sim::target::ChipPeripherals chip(board);
  chip.install();
  const auto missing = board.regs().undeclared_behaviours();
  EXPECT_TRUE(missing.empty()) << "first at 0x" << std::hex << missing.front();
}

// The RTC driver built with its key register planted one word past the block (planted/): its
// start-up key write is a fault line, and the control change it guards does not happen.
TEST_F(RegFaults, ADriverWithAPlantedWrongAddressIsReported) {
  g_sys_clk = 150000000u;
  RTC_Init(1);
  const auto lines = fault_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(
      lines[0].find("fault unhandled 32-bit write of 0x5aa5c33c to 0x4000c020 in the RTC's range, no such register"),
      std::string::npos)
      << lines[0];
  EXPECT_EQ(board.regs().peek(RTC_PRC1R_ADDR) & WCLK_DIV_MASK, 0u) << "without the key PRC1R stays as it was";
}

}  // namespace
