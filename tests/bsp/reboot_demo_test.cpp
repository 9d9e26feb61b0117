// Start-up strap: SDA sampled as a port pin, both pins handed back; Reboot_Demo's flash set-up.
#include <gtest/gtest.h>

#include "board.h"
#include "chip_boot.h"
#include "chip_rom.h"
#include "clock_power.h"
#include "reboot_demo.h"

namespace {

class Strap : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board.power_on());
    g_sys_clk = 0;
  }
  uint32_t peek(uint32_t a) { return board.regs().peek(a); }
  sim::Board board{sim::BoardOptions{}};
};

TEST_F(Strap, ReadsTheSdaLevelHighAndLow) {
  for (bool high : {true, false}) {
    SCOPED_TRACE(high);
    board.set_strap(high);
    board.regs().poke(TSI_PAD_SHARE_ADDR, 0xFFu);
    board.regs().poke(I2C_CONTROL_REG, 0x0000FFFFu);
    board.regs().poke(I2C1_DDR_ADDR, 0x03);
    I2C_Config_Gpio_Reboot(I2C_SDA, 0);
    EXPECT_EQ(peek(TSI_PAD_SHARE_ADDR), 0xFFu & ~TSI_PAD_SHARE_BIT);
    EXPECT_EQ(peek(I2C1_PCR_ADDR) & I2C_PCR_GPIO_BITS, I2C_PCR_GPIO_BITS);
    EXPECT_EQ(peek(I2C_CONTROL_REG), 0x0000FFFFu & ~I2C_CONTROL_I2C_FUNC);
    EXPECT_EQ(peek(I2C1_DDR_ADDR), 0x01u);  // SDA an input, SCL untouched
    EXPECT_EQ(I2C_Read_Gpio_Data_Reboot(I2C_SDA), high ? 1 : 0);
    EXPECT_EQ(peek(I2C1_PCR_ADDR) & I2C_PCR_GPIO_BITS, 0u);  // back to the I2C controller
  }
}

TEST_F(Strap, DirectionOutputSetsTheBitOtherValuesLeaveIt) {
  board.regs().poke(I2C1_DDR_ADDR, 0);
  I2C_Config_Gpio_Reboot(I2C_SCL, 1);
  EXPECT_EQ(peek(I2C1_DDR_ADDR), 0x01u);
  board.regs().log_enable(true);
  I2C_Config_Gpio_Reboot(I2C_SDA, 2);
  EXPECT_TRUE(board.regs().log_of(I2C1_DDR_ADDR).empty());
}

TEST_F(Strap, RebootDemoReinstatesTheBootLoaderAndResets) {
  // Before the clock set-up recorded g_sys_clk, the running clock (8 MHz at reset) counts.
  EXPECT_ANY_THROW(Reboot_Demo());  // the soft reset ends the running code
  EXPECT_EQ(sim::rom_clock_khz(), 8000u);
  EXPECT_EQ(board.flash().word(CHIP_BOOT_CONFIG_WORD_ADDR), BOOT_CONFIG_RECOVERY);

  g_sys_clk = 150000000u;
  EXPECT_ANY_THROW(Reboot_Demo());
  EXPECT_EQ(sim::rom_clock_khz(), 150000u);
}

}  // namespace
