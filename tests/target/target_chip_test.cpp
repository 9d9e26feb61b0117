// The emulated chip: its exception model on a probe image, what a power cut keeps, and the
// shipped image's sleep (timers stopped, the core in WFI until a wake source, USB waking it).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board.h"
#include "target_chip.h"

namespace {

constexpr uint32_t kProbeReg = 0x400F0000u;

std::vector<uint32_t> probe_marks(sim::Board& board) {
  std::vector<uint32_t> marks;
  for (const auto& a : board.regs().log_of(kProbeReg))
    if (a.write) marks.push_back(a.value);
  return marks;
}

struct ProbeChip : ::testing::Test {
  sim::Board board{sim::BoardOptions{}};
  std::unique_ptr<sim::target::TargetChip> chip;
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(sim::target::flash_elf(board, CORE_PROBE_ELF, &err)) << err;
    chip = std::make_unique<sim::target::TargetChip>(board);
    board.regs().log_enable(true);
    ASSERT_TRUE(board.power_on(&err)) << err;
    board.run_for(0.01);
  }
};

TEST_F(ProbeChip, ExceptionModelOrdersRestoresAndDeliversMaskedInterrupts) {
  const std::vector<uint32_t> m = probe_marks(board);
  ASSERT_EQ(m.size(), 16u) << "the probe did not run to its end: " << chip->fault();
  EXPECT_EQ(m[0], 0x100u);
  EXPECT_GE(m[1], 0x20003F00u) << "the stack pointer comes from word 0 of the vector table";
  EXPECT_LE(m[1], 0x20004000u);
  const std::vector<uint32_t> expected = {
      1, 10, 12, 2,    // pended while masked: taken only once PRIMASK is cleared, before the next mark
      11, 10, 12,      // both pended at once: the higher priority (lower value) first
      10, 11, 12,      // a higher priority pended inside a handler preempts it
      11, 0x600D,      // r0-r3, r12 and FP registers the handler clobbered came back from the frame
      0xD0E};
  EXPECT_EQ(std::vector<uint32_t>(m.begin() + 3, m.end()), expected);
  EXPECT_EQ(chip->stats().exceptions, 6u);
}

TEST_F(ProbeChip, PowerCutLosesRamKeepsFlashAndBootsFromTheVectorTable) {
  ASSERT_GE(probe_marks(board).size(), 3u);
  EXPECT_EQ(probe_marks(board)[2], 0u) << "RAM reads 0 at the first power-up";
  board.power_cycle();  // the register file and its log go with the power
  board.regs().log_enable(true);
  std::string err;
  ASSERT_TRUE(board.power_on(&err)) << err;
  board.run_for(0.01);
  const std::vector<uint32_t> m = probe_marks(board);
  ASSERT_EQ(m.size(), 16u) << "the image in flash booted again from its vector table";
  EXPECT_EQ(m[0], 0x100u);
  EXPECT_EQ(m[2], 0u) << "the word the first life wrote to RAM is gone";
  EXPECT_EQ(board.boots(), 2u);
}

// The shipped image and the matching library's image, downloaded as locksim --target does.
struct ShippedChip : ::testing::Test {
  sim::Board board{sim::BoardOptions{}};
  std::unique_ptr<sim::target::TargetChip> chip;
  void SetUp() override {
    std::string err;
    chip = sim::target::attach_target(board, LOCKFIRM_ELF, false, &err);
    ASSERT_TRUE(chip) << err;
    ASSERT_TRUE(board.power_on(&err)) << err;
  }
  size_t find(const std::string& event, size_t from = 0) {
    const auto& lines = board.trace().lines();
    for (size_t i = from; i < lines.size(); i++)
      if (lines[i].ends_with(" " + event)) return i;
    return std::string::npos;
  }
};

TEST_F(ShippedChip, SleepsWithTimersStoppedUntilUsbWakesIt) {
  board.run_for(25);  // past the start-up grace time
  const size_t sleep = find("sleep");
  ASSERT_NE(sleep, std::string::npos) << "the chip never entered its sleep (WFI with SLEEPDEEP)";
  const sim::target::ChipStats before = chip->stats();
  board.run_for(60);
  EXPECT_EQ(find("wake", sleep), std::string::npos) << "a timer or something else woke the chip";
  EXPECT_EQ(chip->stats().instructions, before.instructions) << "the core ran while asleep";
  EXPECT_EQ(chip->stats().exceptions, before.exceptions) << "an interrupt was taken while asleep";
  EXPECT_EQ(board.timers().next_ns(0), UINT64_MAX) << "the 1 ms tick kept running";
  EXPECT_EQ(board.timers().next_ns(1), UINT64_MAX) << "the UART window timer kept running";

  board.set_usb(true);
  board.run_for(1);
  const size_t wake = find("wake", sleep);
  ASSERT_NE(wake, std::string::npos) << "plugging USB did not wake the chip";
  EXPECT_NE(find("led red on", wake), std::string::npos) << "the charge indication after the USB plug";
  EXPECT_NE(board.timers().next_ns(0), UINT64_MAX) << "the tick runs again after the wake";
  // USB power holds the board awake.
  board.run_for(30);
  EXPECT_EQ(find("sleep", wake), std::string::npos);
}

TEST_F(ShippedChip, TouchWakesItAndTheFirstFingerOpens) {
  board.run_for(25);
  const size_t sleep = find("sleep");
  ASSERT_NE(sleep, std::string::npos);
  board.press(8);
  board.run_for(0.3);
  board.lift();
  board.run_for(2);
  const size_t wake = find("wake", sleep);
  ASSERT_NE(wake, std::string::npos);
  EXPECT_NE(find("motor unlock", wake), std::string::npos);
  EXPECT_TRUE(chip->fault().empty()) << chip->fault();
}

}  // namespace
