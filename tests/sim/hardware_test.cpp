// The simulated board's hardware: register behaviours, flash cells, the line model and the clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "board.h"
#include "reg_access.h"

namespace {

// The mask in the last field of FLAGS, 0x00FF0000, marks the bits that a written 1 clears; the
// other bits of the register store what is written. STATUS is read-only, so the write of 1 leaves
// the poked 7 in place.
TEST(RegFile, BehavioursAndAccessLog) {
  sim::Board board{sim::BoardOptions{}};
  board.power_on();
  auto& r = board.regs();
  static constexpr sim::chip::Reg kRegs[] = {{"FLAGS", 0, 4, 0, sim::chip::W1C, 1, 0, 0x00FF0000},
                                             {"STATUS", 4, 4, 0, sim::chip::RO}};
  static constexpr sim::chip::Block kBlock{"a test block", 0x40001000, 0x100, kRegs};
  r.declare(kBlock);
  r.poke(0x40001000, 0x00F0000Au);
  r.poke(0x40001004, 7);
  r.log_enable(true);
  // Worked through: the flag byte 0xF0 loses the bits of 0x30 and becomes 0xC0, while the low half
  // goes from 0x000A to 0x0005, which gives 0x00C00005.
  reg_write32(0x40001000, 0x00300005u);  // clears two flags, stores the plain bits
  reg_write32(0x40001004, 1);
  EXPECT_EQ(reg_read32(0x40001000), 0x00C00005u);
  EXPECT_EQ(reg_read32(0x40001004), 7u);
  EXPECT_EQ(reg_read8(0x40001000), 0x05u);
  const auto log = r.log_of(0x40001000);
  // One write and two reads of FLAGS; the pokes came before logging began, and the STATUS accesses
  // belong to another address.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0].write);
  EXPECT_EQ(log[0].value, 0x00300005u);
  EXPECT_FALSE(log[1].write);
  EXPECT_EQ(log[2].width, 1);
  EXPECT_GT(log[1].t_ns, log[0].t_ns) << "register accesses take time";
}

TEST(SimFlash, CellsOnlyClearBitsAndEraseFillsPages) {
  sim::SimFlash f;
  EXPECT_EQ(f.word(0x08000000), 0xFFFFFFFFu);
  EXPECT_TRUE(f.program_word(0x08000200, 0x12345678));
  // Programming ANDs into the cell even when it reports failure: 0x12345678 & 0xFFFF0000 leaves
  // 0x12340000.
  EXPECT_FALSE(f.program_word(0x08000200, 0xFFFF0000)) << "bits already cleared stay cleared";
  EXPECT_EQ(f.word(0x08000200), 0x12340000u);
  // A word address must be a multiple of four.
  EXPECT_FALSE(f.program_word(0x08000201, 0));
  EXPECT_FALSE(f.program_word(0x08100000, 0)) << "past the 1 MiB";
  // The erase takes an address anywhere in the page: 0x080003FC also blanks the word at
  // 0x08000200.
  EXPECT_TRUE(f.erase_page(0x080003FC));
  EXPECT_EQ(f.word(0x08000200), 0xFFFFFFFFu);
  uint8_t outside[4];
  // The read starts two bytes below the flash base, where there are no cells, and yields 0xFF
  // there.
  f.read(0x07FFFFFE, outside, 4);
  EXPECT_EQ(outside[0], 0xFF);
}

TEST(SimFlash, FileKeepsTheFlashAcrossBoards) {
  const auto path = std::filesystem::temp_directory_path() / ("simflash-" + std::to_string(getpid()) + ".bin");
  std::filesystem::remove(path);
  std::string err;
  {
    // The inner scope destroys this flash before the file is measured and attached to a second
    // one, so the word can reach g only through the file.
    sim::SimFlash f;
    ASSERT_TRUE(f.attach_file(path, &err)) << err;
    EXPECT_EQ(f.word(0x080FFFFC), 0xFFFFFFFFu) << "a new file is a blank chip";
    f.program_word(0x08022000, 0xA5A55A5A);
  }
  EXPECT_EQ(std::filesystem::file_size(path), sim::SimFlash::kSize);
  sim::SimFlash g;
  ASSERT_TRUE(g.attach_file(path, &err)) << err;
  EXPECT_EQ(g.word(0x08022000), 0xA5A55A5Au);
  std::filesystem::remove(path);
}

TEST(Board, UartBytesArriveAtLineRate) {
  sim::Board board{sim::BoardOptions{}};
  board.power_on();
  // At this rate ten bits take about 172.8 us, so the bytes are complete at about 173, 346 and 518
  // us. The checks look at 100, 180 and 526 us; by the last one 0x33 has replaced 0x22.
  board.uart().set_divider(81);  // 75 MHz / (16 * 81) = 57870 bit/s
  ASSERT_EQ(board.uart_baud(), 57870u);
  board.uart_receive({0x11, 0x22, 0x33});
  board.run_for(0.000100);
  EXPECT_FALSE(board.uart().rx_full()) << "a byte takes ten bit times";
  board.run_for(0.000080);
  ASSERT_TRUE(board.uart().rx_full());
  EXPECT_EQ(board.uart().rx_take(), 0x11);
  board.run_for(0.000346);
  EXPECT_EQ(board.uart().rx_take(), 0x33) << "an untaken byte is overwritten, as on an overrun";
}

TEST(Board, ClockRunsWithVirtualTimeAndCanBeSet) {
  sim::BoardOptions o;
  o.clock_unix = 1000;
  sim::Board board{o};
  board.power_on();
  board.run_for(2.5);
  // The clock reads in whole seconds: 1000 plus 2.5 s gives 1002.
  EXPECT_EQ(board.clock_unix(), 1002u);
  board.set_clock_unix(50);
  board.run_for(1);
  EXPECT_EQ(board.clock_unix(), 51u);
}

}  // namespace
