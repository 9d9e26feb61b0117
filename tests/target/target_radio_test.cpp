// The radio kit on the emulated chip: served from the image's symbols (or not at all when the
// flash runs without them), and the wake sources the port arms before it sleeps.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board.h"
#include "rtc.h"
#include "target_chip.h"

namespace {

size_t find(sim::Board& board, const std::string& event, size_t from = 0) {
  const auto& lines = board.trace().lines();
  for (size_t i = from; i < lines.size(); i++)
    if (lines[i].find(event) != std::string::npos) return i;
  return std::string::npos;
}

TEST(TargetRadio, FlashWithoutSymbolsRunsWithoutRadioAndSaysSo) {
  for (const bool symbols : {false, true}) {
    sim::Board board{sim::BoardOptions{}};
    std::string err, warning;
    ASSERT_TRUE(sim::target::flash_elf(board, LOCKFIRM_ELF, &err)) << err;
    ASSERT_TRUE(sim::target::flash_elf(board, sim::target::default_engine_image(), &err)) << err;
    auto chip = sim::target::attach_target(board, "flash", false, &err, symbols ? LOCKFIRM_ELF : "", &warning);
    ASSERT_TRUE(chip) << err;
    EXPECT_EQ(warning.empty(), symbols) << warning;
    ASSERT_TRUE(board.power_on(&err)) << err;
    board.run_for(1);
    // The kit advertises once the image has started it.
    EXPECT_EQ(find(board, " ble-adv ") != std::string::npos, symbols);
  }
}

TEST(TargetRadio, AStrippedImageIsRefusedWithTheReason) {
  // The shipped ELF with its section headers cut off: its segments load, its symbols are gone.
  std::ifstream in(LOCKFIRM_ELF, std::ios::binary);
  std::vector<char> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(elf.size(), 52u);
  elf[48] = elf[49] = 0;  // e_shnum
  const std::string stripped = ::testing::TempDir() + "stripped.elf";
  std::ofstream(stripped, std::ios::binary).write(elf.data(), static_cast<std::streamsize>(elf.size()));
  sim::Board board{sim::BoardOptions{}};
  std::string err;
  EXPECT_FALSE(sim::target::attach_target(board, stripped, false, &err));
  EXPECT_NE(err.find("no symbol table"), std::string::npos) << err;
}

// An RTC alarm set while the chip sleeps (as a debugger would set it) wakes it.
TEST(TargetRadio, TheRtcAlarmWakesTheSleepingChip) {
  sim::Board board{sim::BoardOptions{}};
  std::string err;
  auto chip = sim::target::attach_target(board, LOCKFIRM_ELF, false, &err);
  ASSERT_TRUE(chip) << err;
  ASSERT_TRUE(board.power_on(&err)) << err;
  board.run_for(25);
  const size_t sleep = find(board, " sleep");
  ASSERT_NE(sleep, std::string::npos);
  board.run_for(10);
  ASSERT_EQ(find(board, " wake", sleep), std::string::npos);
  const uint32_t second = (board.clock_unix() + 5) % 60;
  sim::RegFile& r = board.regs();
  r.write(RTC_PRA2R_ADDR, 4, second | AlaS_en, board.now_ns());
  r.write(RTC_PRKEYR_ADDR, 4, RTC_KEY_VALUE, board.now_ns());
  const uint32_t control = r.peek(RTC_PRC1R_ADDR) & ~RTC_INTF_MASK & ~RTC_SEL_MASK;
  r.write(RTC_PRC1R_ADDR, 4, control | (RTC_SEL_ALARM << RTC_SEL_SHIFT) | Ala_IEN, board.now_ns());
  const uint64_t exceptions = chip->stats().exceptions;
  board.run_for(4);
  EXPECT_EQ(find(board, " wake", sleep), std::string::npos) << "woken before the alarm's second";
  board.run_for(2);
  EXPECT_NE(find(board, " wake", sleep), std::string::npos);
  EXPECT_GT(chip->stats().exceptions, exceptions) << "the RTC interrupt was taken";
}

}  // namespace
