// Flash driver on the simulated flash and ROM library: read-modify-write of partial pages, the
// range check, failures of any page, the single steps and the wait-state field.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "chip_efm.h"
#include "chip_rom.h"
#include "eflash_drv.h"

namespace {

// Checks the flash driver against a simulated flash whose content, erase count and faults the
// tests can see or control. The fixture fills four pages with known bytes, keeps a copy in before
// and grants write permission. Most write tests patch that copy with the data they wrote and
// compare the whole area, so a lost or spilled byte shows up anywhere in the four pages. Erase
// counts tell how many pages were rewritten, and a fault hook makes chosen ROM operations fail.
constexpr uint32_t kPage = EFLASH_PAGE_SIZE_BYTE;
constexpr uint32_t kArea = 0x08040000u;  // a few pages of the lock's flash used as the test ground

class EflashDrv : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board.power_on());
    // Old content: every byte distinct from what the tests write.
    std::vector<uint8_t> old(4 * kPage);
    for (size_t i = 0; i < old.size(); i++) old[i] = static_cast<uint8_t>(0xA0 ^ i);
    board.flash().write_raw(kArea, old.data(), static_cast<uint32_t>(old.size()));
    before = old;
    // Without this the driver's writes fail, as WriteWithoutPermissionFails shows by taking it
    // back.
    EFLASH_SetWritePermission();
  }
  // The hook is not part of the board, and one test's lambda refers to its local variables, so it
  // must not survive into the next test.
  void TearDown() override { sim::rom_set_fault(nullptr); }

  std::vector<uint8_t> area() {
    std::vector<uint8_t> v(4 * kPage);
    board.flash().read(kArea, v.data(), static_cast<uint32_t>(v.size()));
    return v;
  }
  static std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // Starts 1, 8, 15, 22, so neighbouring bytes differ and a shifted copy is noticed.
    for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
  }

  sim::Board board{sim::BoardOptions{}};
  std::vector<uint8_t> before;
};

TEST_F(EflashDrv, FourBytesAtPageStartRewriteThatPageOnly) {
  const auto data = pattern(4);
  // The counter is cumulative, so tests compare it with a value taken just before the write.
  const uint32_t erases = board.flash().erase_count();
  ASSERT_EQ(EFLASH_Write(kArea + kPage, data.data(), 4), EFLASH_OP_PASS);
  EXPECT_EQ(board.flash().erase_count() - erases, 1u);
  auto expect = before;
  std::copy(data.begin(), data.end(), expect.begin() + kPage);
  EXPECT_EQ(area(), expect);
}

TEST_F(EflashDrv, UnalignedStartSpansTwoPagesKeepingTheirOtherBytes) {
  const auto data = pattern(600);
  const uint32_t erases = board.flash().erase_count();
  ASSERT_EQ(EFLASH_Write(kArea + 100, data.data(), 600), EFLASH_OP_PASS);
  EXPECT_EQ(board.flash().erase_count() - erases, 2u);
  auto expect = before;  // 412 bytes into page 0 after its first 100, 188 into page 1
  std::copy(data.begin(), data.end(), expect.begin() + 100);
  EXPECT_EQ(area(), expect);
}

TEST_F(EflashDrv, WholeAndPartialPagesInOneWrite) {
  // Touches all four pages: 4 bytes at the end of page 0, pages 1 and 2 in full, and 4 bytes at
  // the start of page 3, 1032 in all.
  const auto data = pattern(2 * kPage + 8);
  ASSERT_EQ(EFLASH_Write(kArea + kPage - 4, data.data(), static_cast<uint32_t>(data.size())), EFLASH_OP_PASS);
  auto expect = before;
  std::copy(data.begin(), data.end(), expect.begin() + kPage - 4);
  EXPECT_EQ(area(), expect);
}

TEST_F(EflashDrv, RangeCheck) {
  // The last two rows guard against 32-bit overflow: kArea + 0xFFFFFFFF wraps to 0x0803FFFF and
  // 0xFFFFFFFC + 8 to 4, both below the limit, so comparing only the sum would let them through.
  const struct {
    uint32_t addr, len;
    bool ok;
  } cases[] = {
      {EFM0_END_ADDR - 8, 8, true},          // ends exactly at the limit
      {EFM0_END_ADDR - 8, 9, false},         // one byte more
      {EFM0_END_ADDR, 0, true},
      {EFM0_END_ADDR, 4, false},
      {EFM0_MAIN_BASEADDR, 4, true},
      {EFM0_MAIN_BASEADDR - 4, 4, false},    // below the flash
      {kArea + 2, 4, false},                 // not a multiple of 4
      {kArea, 0xFFFFFFFFu, false},           // a length that would wrap the end address
      {0xFFFFFFFCu, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << " + " << c.len);
    EXPECT_EQ(FLASH_checkAddr(c.addr, c.len), c.ok);
  }
}

TEST_F(EflashDrv, WriteUpToTheLimitAcceptedOneMoreRefusedUntouched) {
  const auto data = pattern(9);
  const uint32_t erases = board.flash().erase_count();
  EXPECT_EQ(EFLASH_Write(EFM0_END_ADDR - 6, data.data(), 4), EFLASH_PARA_ERR);  // unaligned
  EXPECT_EQ(EFLASH_Write(EFM0_END_ADDR - 8, data.data(), 9), EFLASH_PARA_ERR);
  // An unchanged count shows that both calls were refused before any page was erased.
  EXPECT_EQ(board.flash().erase_count(), erases);
  ASSERT_EQ(EFLASH_Write(EFM0_END_ADDR - 8, data.data(), 8), EFLASH_OP_PASS);
  // The bytes 01 08 0F 16 read as one little-endian word.
  EXPECT_EQ(EFLASH_WordRead(EFM0_END_ADDR - 8), 0x160F0801u);
  EXPECT_EQ(EFLASH_WordRead(EFM0_END_ADDR), 0xFFFFFFFFu);  // beyond the limit: still erased
}

// Whichever page's erase or programming fails, the write reports failure, and no page after
// the failing one is erased.
TEST_F(EflashDrv, AnyFailingPageFailsTheWrite) {
  const struct {
    sim::RomOp op;
    uint32_t page;
  } cases[] = {
      {sim::RomOp::Erase, 0}, {sim::RomOp::Program, 0}, {sim::RomOp::Erase, 1},
      {sim::RomOp::Program, 1}, {sim::RomOp::Erase, 2}, {sim::RomOp::Program, 2},
  };
  // 1124 bytes from offset 100 take 412 in page 0, 512 in page 1 and 200 in page 2, so each listed
  // page is really written.
  const auto data = pattern(2 * kPage + 100);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.op == sim::RomOp::Erase ? "erase " : "program ") << c.page);
    const uint32_t bad = kArea + c.page * kPage;
    // Masking reduces the address to its page start, so the fault strikes whichever word of the
    // page is being programmed.
    sim::rom_set_fault([&](sim::RomOp op, uint32_t addr) { return op == c.op && (addr & ~PAGE_MASK) == bad; });
    const uint32_t erases = board.flash().erase_count();
    EXPECT_EQ(EFLASH_Write(kArea + 100, data.data(), static_cast<uint32_t>(data.size())), EFLASH_OP_FAIL);
    // A failed erase is not counted, while failed programming comes after its page was erased. For
    // page 1 that means one erase when the erase fails and two when the programming does.
    EXPECT_EQ(board.flash().erase_count() - erases, c.page + (c.op == sim::RomOp::Program ? 1u : 0u));
  }
}

TEST_F(EflashDrv, WriteWithoutPermissionFails) {
  EFLASH_ClrWritePermission();
  const auto data = pattern(8);
  EXPECT_EQ(EFLASH_Write(kArea, data.data(), 8), EFLASH_OP_FAIL);
  EXPECT_EQ(area(), before);
}

TEST_F(EflashDrv, SingleStepsAnswerOneOnSuccess) {
  EXPECT_EQ(EFLASH_PageErase(kArea), 1);
  EXPECT_EQ(EFLASH_WordRead(kArea), 0xFFFFFFFFu);
  EXPECT_EQ(EFLASH_WordProg(kArea, 0x12345678u), 1);
  uint32_t words[2] = {0xCAFEF00Du, 0x0BADBEEFu};
  EXPECT_EQ(EFLASH_WordsProg(kArea + 4, words, 2), 1);
  // Little-endian order stores 0x12345678 as 78 56 34 12, so byte 1 is 0x56 and the halfword at 2
  // is 0x1234.
  EXPECT_EQ(EFLASH_ByteRead(kArea + 1), 0x56);
  EXPECT_EQ(EFLASH_HalfWordRead(kArea + 2), 0x1234);
  uint32_t got[3] = {};
  EFLASH_WordsRead(kArea, got, 3);
  EXPECT_EQ(got[0], 0x12345678u);
  EXPECT_EQ(got[1], 0xCAFEF00Du);
  EXPECT_EQ(got[2], 0x0BADBEEFu);

  // From here every ROM operation fails. The word at offset 12 is still erased, so the zero
  // answers come from the fault and not from old content.
  sim::rom_set_fault([](sim::RomOp, uint32_t) { return true; });
  EXPECT_EQ(EFLASH_PageErase(kArea), 0);
  EXPECT_EQ(EFLASH_WordProg(kArea + 12, 0), 0);
  EXPECT_EQ(EFLASH_WordsProg(kArea + 12, words, 1), 0);
}

TEST_F(EflashDrv, WaitStatesAndInit) {
  // The old 5 must be replaced, not merged, since 5 | 3 would give 7. The upper digit of 0x13 is
  // dropped, and the bit 0x40000000 outside the field survives.
  board.regs().poke(EFM_EFCR_ADDR, 0x40000005u);
  EFLASH_Set_RWSC(0x13);
  EXPECT_EQ(board.regs().peek(EFM_EFCR_ADDR), 0x40000003u);
  // The clock is given in kHz, so 150000 stands for 150 MHz, and it must reach the ROM library
  // unchanged.
  EFLASH_Init(150000);
  EXPECT_EQ(sim::rom_clock_khz(), 150000u);
}

}  // namespace
