// WRITE_BOARD_CFG takes effect: the motor's unlock cycle, the battery check and the radio run with
// the written settings at once, and a setting the hardware cannot apply is refused with nothing
// changed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "board_property.h"
#include "bsp_board.h"
#include "host_unit_fixture.h"
#include "platform.h"

namespace {

using hostwire::Bytes;

constexpr uint8_t kWriteBoardCfg = 0x38, kOk = 0x00, kParamError = 0x22;

class BoardCfg : public HostUnit {
 protected:
  void SetUp() override {
    HostUnit::SetUp();
    project_ctx.bsp_conf = &g_periph_config;
    load_bsp_property();
    platform_load_board_config(&g_periph_config);
  }
  std::string ok() const { return hostwire::ack_hex(hostwire::kDefaultAddress, {kWriteBoardCfg, kOk}); }
  std::string refused() const { return hostwire::ack_hex(hostwire::kDefaultAddress, {kWriteBoardCfg, kParamError}); }
  // Group 0 as the box holds it, with MODE, ADV and INTERVAL in place.
  Bytes group0(uint8_t mode, uint8_t adv, uint8_t interval) const {
    const ConfigBox_t& b = bsp_ctx.configBox;
    return {kWriteBoardCfg, 0, b.policy, b.ver, mode, adv, interval, b.duty, b.hint, b.adc};
  }
};

// Milliseconds each phase of one unlock cycle lasts, ticking the motor as the 1 ms timer does.
std::map<motorRunState, int> motor_phases() {
  std::map<motorRunState, int> ms;
  platform_motor_unlock();
  for (int tick = 0; tick < 100000 && platform_motor_state() != STA_MOTOR_IDLE; tick++) {
    ms[platform_motor_state()]++;
    Motor_timer_isr();
  }
  return ms;
}

TEST_F(BoardCfg, MotorTimesReachTheUnlockCycle) {
  const ConfigBox_t& b = bsp_ctx.configBox;
  // delay 0x31: forward delay 100 ms, backward 50; wait 19: shaft held 2000 ms; frun 4: 50 ms; brun 9: 100 ms.
  ASSERT_EQ(command({kWriteBoardCfg, 1, b.block, 0x31, 0x00, 19, b.roll, 4, 9, b.sflash}),
            std::vector<std::string>{ok()});
  const auto ms = motor_phases();
  EXPECT_EQ(ms.at(STA_MOTOR_FWD_DLY), 100);
  EXPECT_EQ(ms.at(STA_MOTOR_UNLOCK), 50);
  EXPECT_EQ(ms.at(STA_MOTOR_SHAFT), 2000);
  EXPECT_EQ(ms.at(STA_MOTOR_BWD_DLY), 50);
  EXPECT_EQ(ms.at(STA_MOTOR_LOCK), 100);
}

// The LED engine reads its timings while effects run: after the write it must be reading the
// working configuration, not the checked copy the write made on its stack.
TEST_F(BoardCfg, LedTimingsOutliveTheWriteThatSetThem) {
  const ConfigBox_t& b = bsp_ctx.configBox;
  // sflash 4: a slow flash toggles every 50 ms.
  ASSERT_EQ(command({kWriteBoardCfg, 1, b.block, b.delay, static_cast<uint8_t>(b.wait >> 8),
                     static_cast<uint8_t>(b.wait), b.roll, b.frun, b.brun, 4}),
            std::vector<std::string>{ok()});
  command({0x0f});  // another command's frames over the stack the write used
  const size_t from = mark();
  platform_led_start_warn(LLED_RED, LED_FLASH_SLOW, 2);
  for (int tick = 0; tick < 400; tick++) platform_led_tick();
  size_t changes = 0;
  for (size_t i = from; i < board_.trace().lines().size(); i++)
    changes += board_.trace().lines()[i].find("led red") != std::string::npos;
  EXPECT_EQ(changes, 4u) << "two flashes of 50 ms on and 50 ms off in 200 ms, then off";
}

TEST_F(BoardCfg, BatteryTypeAndReferenceMoveTheWarningLevel) {
  // Default: Li-ion (3.0-4.2 V) at reference 3 (4.4 V full scale), warning at 20 %: 3.24 V.
  EXPECT_EQ(platform_battery_warn_level(), 3015);
  // Two alkaline cells (2.0-3.2 V) at reference 0 (3.3 V full scale): 2.24 V.
  const ConfigBox_t& b = bsp_ctx.configBox;
  ASSERT_EQ(command(group0(0x4F, b.adv, b.interval)), std::vector<std::string>{ok()});
  EXPECT_EQ(platform_battery_warn_level(), 2779);
  board_.set_battery(2800);
  EXPECT_EQ(isLowBatWarn(), 0);
  board_.set_battery(2770);
  EXPECT_EQ(isLowBatWarn(), 1);
}

TEST_F(BoardCfg, AdvertisingIntervalAndPowerReachTheRadio) {
  const ConfigBox_t& b = bsp_ctx.configBox;
  const size_t from = mark();
  // adv 0x15: type 0, +5 dBm; interval bits 3-0 = 1: 200 (x 0.625 ms).
  ASSERT_EQ(command(group0(b.mode, 0x15, static_cast<uint8_t>((b.interval & 0xF0) | 0x01))),
            std::vector<std::string>{ok()});
  int seen = 0;
  for (size_t i = from; i < board_.trace().lines().size(); i++)
    seen += board_.trace().lines()[i].find("ble-adv-params type 0 interval 200 power 5") != std::string::npos;
  EXPECT_EQ(seen, 1);
}

TEST_F(BoardCfg, SettingsTheHardwareCannotApplyAreRefusedAndChangeNothing) {
  const ConfigBox_t before = bsp_ctx.configBox;
  const u16 level = platform_battery_warn_level();
  const struct {
    const char* name;
    Bytes request;
  } cases[] = {
      {"battery type 3", group0(0xFF, before.adv, before.interval)},
      {"Li-ion above the ADC's range at reference 1", group0(0x1F, before.adv, before.interval)},
      {"advertising type 4", group0(before.mode, 0x8F, before.interval)},
  };
  for (const auto& c : cases) {
    const size_t from = mark();
    EXPECT_EQ(command(c.request), std::vector<std::string>{refused()}) << c.name;
    EXPECT_EQ(0, memcmp(&bsp_ctx.configBox, &before, sizeof before)) << c.name;
    EXPECT_EQ(platform_battery_warn_level(), level) << c.name;
    for (size_t i = from; i < board_.trace().lines().size(); i++)
      EXPECT_EQ(board_.trace().lines()[i].find("ble-adv-params"), std::string::npos) << c.name;
  }
}

}  // namespace
