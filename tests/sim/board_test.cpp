// The board as the firmware sees it across boots: restarts lose RAM and keep flash, the strap
// sends the chip to its boot loader, and the same inputs give the same trace.
#include <gtest/gtest.h>

#include <sstream>

#include "board.h"
#include "chip_boot.h"
#include "scenario.h"

namespace {

sim::BoardOptions image(bool strap = false) {
  sim::BoardOptions o;
  o.firmware = LOCKFIRM_IMAGE;
  o.strap = strap;
  return o;
}

// Compares the whole event text after the first space of a trace line: "12 reset normal" has its
// space at 2, so substr(3) gives "reset normal". A line without a space is compared whole, because
// npos + 1 wraps to 0.
bool has_line(const sim::Board& b, const std::string& event) {
  for (const auto& l : const_cast<sim::Board&>(b).trace().lines())
    if (l.substr(l.find(' ') + 1) == event) return true;
  return false;
}

TEST(BoardBoot, RestartLosesRamAndKeepsFlash) {
  sim::Board board(image());
  ASSERT_TRUE(board.power_on());
  board.run_for(0.5);
  auto* sta = static_cast<uint32_t*>(board.image()->symbol("g_rtc_int_sta"));
  ASSERT_NE(sta, nullptr);
  *sta = 0x1234;
  board.flash().program_word(0x08030000, 0x600DF00D);
  auto reset = reinterpret_cast<void (*)(uint8_t)>(board.image()->symbol("platform_sys_reset"));
  // Queued 1000 ns ahead, so the reset runs from inside run_for, as part of the simulated time,
  // and not from the test's own call stack.
  board.schedule(board.now_ns() + 1000, [reset] { reset(0); });
  board.run_for(0.5);
  EXPECT_TRUE(has_line(board, "reset normal"));
  EXPECT_EQ(board.boots(), 2u);
  ASSERT_TRUE(board.firmware_running());
  // The symbol is looked up again because the pointer from the first boot belongs to the image
  // that was running then.
  sta = static_cast<uint32_t*>(board.image()->symbol("g_rtc_int_sta"));
  EXPECT_EQ(*sta, 0u) << "RAM of the first boot must be gone";
  EXPECT_EQ(board.flash().word(0x08030000), 0x600DF00Du);
}

TEST(BoardBoot, StrapHighRestartsIntoTheBootLoaderAndItStaysThere) {
  sim::Board board(image(true));
  ASSERT_TRUE(board.power_on());
  board.run_for(1);
  EXPECT_TRUE(has_line(board, "reset bootloader"));
  EXPECT_TRUE(board.in_bootloader());
  EXPECT_FALSE(board.firmware_running());
  board.set_strap(false);
  // The strap is low for this boot, so what keeps the chip in the boot loader must have outlived
  // the power cycle.
  board.power_cycle();
  ASSERT_TRUE(board.power_on());
  board.run_for(1);
  EXPECT_TRUE(board.in_bootloader()) << "only reprogramming leaves the boot loader";
  // A download tool finishing with DisBoot writes the boot-disable value; then the firmware runs.
  board.flash().erase_page(CHIP_BOOT_CONFIG_PAGE);
  board.flash().program_word(CHIP_BOOT_CONFIG_WORD_ADDR, CHIP_BOOT_DISABLE_VALUE);
  board.power_cycle();
  ASSERT_TRUE(board.power_on());
  board.run_for(1);
  EXPECT_TRUE(board.firmware_running());
}

TEST(BoardBoot, StrapLowStartsTheFirmware) {
  sim::Board board(image(false));
  ASSERT_TRUE(board.power_on());
  board.run_for(1);
  EXPECT_TRUE(board.firmware_running());
  EXPECT_FALSE(has_line(board, "reset bootloader"));
}

// Each call builds its own board and returns a copy of the trace, which outlives that board. A
// script error is reported with the scenario's messages, but the trace is still returned.
std::vector<std::string> scripted_trace() {
  sim::Board board(image());
  EXPECT_TRUE(board.power_on());
  std::ostringstream err;
  sim::Scenario s(board, err);
  std::istringstream script(
      "wait 0.3\ntouch 2 0.5\nusb on\nwait 1.2\nuart ef01ffffffff010003010005\nble connect\nwait 0.4\n"
      "ble write ef01ffffffff010003010005\nusb off\nwait 3\n");
  EXPECT_TRUE(s.run(script)) << err.str();
  return board.trace().lines();
}

TEST(BoardBoot, SameInputsGiveTheSameTrace) {
  const auto first = scripted_trace();
  // Whole lines are compared, including the part before the first space that has_line drops.
  EXPECT_EQ(first, scripted_trace());
}

}  // namespace
