// Code run on the emulated core: returning, faulting, running away, and the ROM flash routines.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "chip_boot.h"
#include "chip_fixture.h"

using namespace bootsim;

namespace {

// Routines built for the chip from routines/*.c, linked at the boot-mode stub's address.
std::vector<uint8_t> routine(const std::string& name) {
  std::ifstream in(std::string(BOOTSIM_ROUTINE_DIR) + "/" + name + ".bin", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t word_at(ChipMemory& m, uint32_t address) {
  uint32_t v = 0;
  std::memcpy(&v, m.locate(address, 4), 4);
  return v;
}

class ChipCpuTest : public ::testing::Test {
 protected:
  RunReport run(const std::string& name, CpuOptions options = {}) {
    std::vector<uint8_t> code = routine(name);
    EXPECT_FALSE(code.empty()) << name;
    memory.store(CHIP_BOOT_STUB_ADDR, code);
    return run_routine(memory, controller, CHIP_BOOT_STUB_ADDR, options);
  }
  ChipMemory memory;
  FlashController controller;
};

TEST_F(ChipCpuTest, RoutineReturnsToBootLoader) {
  RunReport r = run("store_result");
  EXPECT_EQ(r.outcome, RunOutcome::returned) << r.detail;
  EXPECT_EQ(word_at(memory, CHIP_BOOT_RESULT_ADDR), 0xC0DEu);
}

TEST_F(ChipCpuTest, RunawayAndFaultingRoutinesAreStopped) {
  CpuOptions small;
  small.instruction_budget = 10'000;
  EXPECT_EQ(run("spin", small).outcome, RunOutcome::budget_exhausted);
  RunReport r = run("flash_store");
  EXPECT_EQ(r.outcome, RunOutcome::fault);
  EXPECT_FALSE(r.detail.empty());
  EXPECT_EQ(word_at(memory, kFlashBase), 0xFFFFFFFFu);
  // Code that jumps into the ROM off its entry points hits undefined instructions.
  std::vector<uint8_t> jump{0x00, 0x48, 0x00, 0x47, 0x01, 0x10, 0x00, 0x04};  // ldr r0,[pc]; bx r0; .word 0x04001001
  memory.store(CHIP_BOOT_STUB_ADDR, jump);
  EXPECT_EQ(run_routine(memory, controller, CHIP_BOOT_STUB_ADDR, {}).outcome, RunOutcome::fault);
}

TEST_F(ChipCpuTest, RomRoutinesWorkOnFlash) {
  memory.store(CHIP_BOOT_CONFIG_PAGE, std::vector<uint8_t>(CHIP_BOOT_CONFIG_PAGE_SIZE, 0));
  RunReport r = run("rom_calls");
  ASSERT_EQ(r.outcome, RunOutcome::returned) << r.detail;
  uint32_t out = CHIP_BOOT_RESULT_ADDR;
  EXPECT_EQ(word_at(memory, out + 0), 0u);  // erase
  EXPECT_EQ(word_at(memory, out + 4), 0u);
  EXPECT_EQ(word_at(memory, out + 8), 0u);
  EXPECT_EQ(word_at(memory, out + 12), 0u);  // no error flag
  EXPECT_NE(word_at(memory, out + 20), 0u);  // erase off a page start fails
  EXPECT_EQ(word_at(memory, CHIP_BOOT_CONFIG_PAGE), 0xFFFFFFFFu);
  EXPECT_EQ(word_at(memory, CHIP_BOOT_CONFIG_PAGE + 4), 0x12345678u);
  EXPECT_EQ(word_at(memory, CHIP_BOOT_CONFIG_WORD_ADDR), CHIP_BOOT_DISABLE_VALUE);
  EXPECT_EQ(word_at(memory, out + 24), FlashController::kTimingReset);
  EXPECT_EQ(controller.timing, FlashController::kTimingReset);
  ASSERT_GE(r.rom_calls.size(), 3u);
  EXPECT_EQ(r.rom_calls[0].routine, RomRoutine::page_erase);
  EXPECT_EQ(r.rom_calls[0].address, CHIP_BOOT_CONFIG_PAGE);
  EXPECT_EQ(r.rom_calls[2].routine, RomRoutine::word_program);
  EXPECT_EQ(r.rom_calls[2].value, CHIP_BOOT_DISABLE_VALUE);
  EXPECT_EQ(r.rom_calls[2].timing, 0x99u);
}

TEST_F(ChipCpuTest, NotCpTestedChipRefusesBootConfigurationWord) {
  CpuOptions options;
  options.not_cp_tested = true;
  RunReport r = run("rom_calls", options);
  ASSERT_EQ(r.outcome, RunOutcome::returned) << r.detail;
  uint32_t out = CHIP_BOOT_RESULT_ADDR;
  EXPECT_EQ(word_at(memory, out + 4), 0u);  // other words still program
  EXPECT_NE(word_at(memory, out + 8), 0u);
  EXPECT_NE(word_at(memory, out + 12) & CHIP_BOOT_EFM_STATUS_ERROR, 0u);
  EXPECT_EQ(word_at(memory, out + 16) & CHIP_BOOT_EFM_STATUS_ERROR, 0u);  // write 1 clears
  EXPECT_EQ(word_at(memory, CHIP_BOOT_CONFIG_WORD_ADDR), 0xFFFFFFFFu);
}

// Each run starts on a core as reset, whatever the run before left in its registers, and runs
// the code as memory holds it now.
TEST_F(ChipCpuTest, EachRunStartsFromReset) {
  const std::vector<uint8_t> dirty{0x5A, 0x24, 0x70, 0x47};  // movs r4, #0x5A; bx lr
  memory.store(CHIP_BOOT_STUB_ADDR, dirty);
  ASSERT_EQ(run_routine(memory, controller, CHIP_BOOT_STUB_ADDR, {}).outcome, RunOutcome::returned);
  std::vector<uint8_t> report{0x01, 0x48, 0x04, 0x60, 0x70, 0x47, 0x00, 0xBF};  // ldr r0, [pc, #4]; str r4, [r0]; bx lr
  for (unsigned i = 0; i < 4; i++) report.push_back(static_cast<uint8_t>(CHIP_BOOT_RESULT_ADDR >> (8 * i)));
  memory.store(CHIP_BOOT_STUB_ADDR, report);
  memory.store(CHIP_BOOT_RESULT_ADDR, std::vector<uint8_t>(4, 0xEE));
  ASSERT_EQ(run_routine(memory, controller, CHIP_BOOT_STUB_ADDR, {}).outcome, RunOutcome::returned);
  EXPECT_EQ(word_at(memory, CHIP_BOOT_RESULT_ADDR), 0u);
}

class ExecuteTest : public bootsim_test::ChipFixture {
 protected:
  ExecuteTest() : ChipFixture(options()) {}
  static ChipOptions options() {
    ChipOptions o;
    o.cpu.instruction_budget = 10'000;
    return o;
  }
  void SetUp() override { ASSERT_EQ(authenticate(bootsim_test::test_key(0)), BL_AUTH_CONFIRM); }
  uint8_t execute(const std::string& name) {
    memory.store(CHIP_BOOT_STUB_ADDR, routine(name));
    window(CHIP_BOOT_STUB_ADDR);
    return send(BL_EXECUTE, (CHIP_BOOT_STUB_ADDR >> 8) & 0xFF, CHIP_BOOT_STUB_ADDR & 0xFF, 0).status;
  }
};

TEST_F(ExecuteTest, AnswerFollowsTheRun) {
  EXPECT_EQ(execute("store_result"), BL_EXECUTE);
  EXPECT_EQ(execute("spin"), BL_STATUS_RUN_FAILED);
  EXPECT_EQ(chip.last_run().outcome, RunOutcome::budget_exhausted);
  EXPECT_EQ(execute("flash_store"), BL_STATUS_RUN_FAILED);
}

}  // namespace
