// Loads the built flash algorithm as a debugger does: checks the file's sections, symbols and
// device record, runs every entry in an emulated Cortex-M4 at two load addresses, and checks
// that the device pack description agrees with the record.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "algo_rig.h"
#include "chip_efm.h"
#include "chip_memmap.h"
#include "flm_image.h"

// googletest finds this by argument-dependent lookup, so it must stay in RigEvent's own namespace,
// outside the unnamed one below. kNames is indexed by Kind and must follow the enum's order.
void PrintTo(const RigEvent& e, std::ostream* os) {
  static constexpr const char* kNames[] = {"read", "write", "rom-init", "rom-erase", "rom-program"};
  *os << kNames[e.kind] << std::hex << " 0x" << e.a << " 0x" << e.b << " 0x" << e.c;
}

namespace {

constexpr uint32_t kFlashStart = CHIP_FLASH_BASE;
constexpr uint32_t kDevSize = CHIP_DRIVER_WRITABLE_END - CHIP_FLASH_BASE;  // 508 KiB
constexpr uint32_t kPageSize = 0x1000u;
// 160 bytes of fields up to the sector table, then 512 entries of 8 bytes: 160 + 4096 = 4256.
constexpr uint32_t kRecordSize = 4256u;

constexpr uint32_t kWdtControl = 0x40005000u;
constexpr uint32_t kTcControl = 0x40006000u;
constexpr uint32_t kScdivr = 0x40004008u;
constexpr uint32_t kCdivupdr = 0x40004018u;

// Loads the file once per process and shares the result. A failed load is not retried: each caller
// gets null and the same message.
const FlmImage* shared_flm(std::string& error) {
  static FlmImage image;
  static std::string load_error;
  static const bool ok = load_flm(PAGEWRIGHT_FLM, image, load_error);
  error = load_error;
  return ok ? &image : nullptr;
}

// Reads width bytes, at most 4, low byte first: 00 10 00 00 gives 0x1000. at() throws when the
// bytes run out instead of reading past them.
uint32_t le(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= uint32_t{bytes.at(at + i)} << (8 * i);
  return v;
}

class FlmFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    image = shared_flm(error);
    ASSERT_NE(image, nullptr) << error;
  }
  const FlmSection& section(std::string_view name) {
    const FlmSection* s = image->section(name);
    EXPECT_NE(s, nullptr) << "no section " << name;
    // A missing section is reported and then replaced by an all-zero one, so the test can go on.
    // It is static because a reference to it is returned.
    static const FlmSection none;
    return s ? *s : none;
  }
  // The record's bytes as the debugger reads them from DevDscr.
  std::vector<uint8_t> record() {
    const FlmSymbol* sym = image->symbol("FlashDevice");
    const FlmSection& dscr = section("DevDscr");
    // The start is checked before the subtraction, which would wrap for a symbol below the
    // section. An empty result makes the callers' size check fail.
    if (!sym || sym->value < dscr.addr || sym->value - dscr.addr + kRecordSize > dscr.bytes.size())
      return {};
    const auto first = dscr.bytes.begin() + (sym->value - dscr.addr);
    return {first, first + kRecordSize};
  }
  const FlmImage* image = nullptr;
};

TEST_F(FlmFile, IsArmExecutableWithSectionsInLoadOrder) {
  EXPECT_EQ(image->elf_type, ET_EXEC);
  EXPECT_EQ(image->machine, EM_ARM);
  const FlmSection& code = section("PrgCode");
  const FlmSection& data = section("PrgData");
  const FlmSection& dscr = section("DevDscr");
  EXPECT_LT(code.index, data.index);
  EXPECT_LT(data.index, dscr.index);

  EXPECT_EQ(code.addr, 0u) << "loaders place PrgCode at their load address";
  EXPECT_TRUE(code.flags & SHF_EXECINSTR);
  EXPECT_GT(code.size, 0u);
  EXPECT_EQ(data.addr, (code.addr + code.size + 3) & ~3u) << "PrgData follows PrgCode";
  EXPECT_TRUE(data.flags & SHF_WRITE);
  EXPECT_EQ(data.bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(dscr.size, kRecordSize);
  EXPECT_GE(dscr.addr, data.addr + data.size);
}

TEST_F(FlmFile, EntriesAreThumbFunctionsInPrgCode) {
  const FlmSection& code = section("PrgCode");
  for (const char* name : {"Init", "UnInit", "EraseChip", "EraseSector", "ProgramPage"}) {
    SCOPED_TRACE(name);
    const FlmSymbol* sym = image->symbol(name);
    ASSERT_NE(sym, nullptr);
    EXPECT_EQ(sym->type, STT_FUNC);
    EXPECT_EQ(sym->bind, STB_GLOBAL);
    EXPECT_EQ(sym->shndx, code.index);
    // Bit 0 of a Thumb function symbol marks the instruction set and is not part of the address,
    // so it is masked off for the range checks.
    EXPECT_EQ(sym->value & 1u, 1u) << "Thumb entry";
    EXPECT_GE(sym->value & ~1u, code.addr);
    EXPECT_LE((sym->value & ~1u) + sym->size, code.addr + code.size);
  }
  const FlmSymbol* dev = image->symbol("FlashDevice");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->type, STT_OBJECT);
  EXPECT_EQ(dev->size, kRecordSize);
  EXPECT_EQ(dev->shndx, section("DevDscr").index);
  const FlmSymbol* stack = image->symbol("FlashStackSize");
  ASSERT_NE(stack, nullptr);
  // An absolute symbol: its value is the stack size itself, 0x64 = 100 bytes, which Loaded passes
  // to the rig.
  EXPECT_EQ(stack->shndx, SHN_ABS);
  EXPECT_EQ(stack->value, 0x64u);
}

// Every relocation the link kept must be PC- or static-base-relative, so moving the image
// does not invalidate anything the debugger loads.
TEST_F(FlmFile, NoAbsoluteRelocationInLoadedSections) {
  static const std::set<uint32_t> kRelative = {
      R_ARM_REL32,      R_ARM_THM_PC22,          R_ARM_THM_JUMP24, R_ARM_THM_JUMP19,
      R_ARM_THM_PC11,   R_ARM_THM_PC9,           R_ARM_THM_JUMP6,  R_ARM_THM_PC8,
      R_ARM_PREL31,     R_ARM_THM_ALU_PREL_11_0, R_ARM_THM_PC12,   R_ARM_THM_MOVW_PREL_NC,
      R_ARM_THM_MOVT_PREL, R_ARM_GOT_PREL,       R_ARM_SBREL32,    R_ARM_GOTOFF,
      R_ARM_GOT32};
  std::set<uint32_t> loaded;
  // DevDscr is left out because the rig does not copy it to RAM with the other two.
  for (const char* name : {"PrgCode", "PrgData"}) loaded.insert(section(name).index);
  for (const FlmReloc& r : image->relocs) {
    if (!loaded.count(r.target_section)) continue;
    EXPECT_TRUE(kRelative.count(r.type)) << "relocation type " << r.type << " at 0x" << std::hex
                                         << r.offset;
  }
}

TEST_F(FlmFile, FlashDeviceRecordFieldByField) {
  const std::vector<uint8_t> rec = record();
  ASSERT_EQ(rec.size(), kRecordSize);
  struct Field {
    const char* name;
    size_t offset, width;
    uint32_t value;
  };
  // The name fills offsets 2 to 129, and the sector table starts at 160. Its one real entry gives
  // 0x1000-byte sectors from offset 0 on, and the all-ones pair ends the table.
  static constexpr Field kFields[] = {
      {"Vers", 0, 2, 0x0101},
      {"DevType", 130, 2, 1},
      {"DevAdr", 132, 4, kFlashStart},
      {"szDev", 136, 4, kDevSize},
      {"szPage", 140, 4, kPageSize},
      {"Res", 144, 4, 0},
      {"valEmpty", 148, 1, 0xFF},
      {"padding", 149, 3, 0},
      {"toProg", 152, 4, 100},
      {"toErase", 156, 4, 3000},
      {"sectors[0].szSector", 160, 4, 0x1000},
      {"sectors[0].AddrSector", 164, 4, 0},
      {"sectors[1].szSector (end)", 168, 4, 0xFFFFFFFF},
      {"sectors[1].AddrSector (end)", 172, 4, 0xFFFFFFFF},
  };
  for (const Field& f : kFields) EXPECT_EQ(le(rec, f.offset, f.width), f.value) << f.name;

  const std::string name = "VXM3310S EFlash";
  EXPECT_EQ(std::string(rec.begin() + 2, rec.begin() + 2 + name.size()), name);
  EXPECT_TRUE(std::all_of(rec.begin() + 2 + name.size(), rec.begin() + 130, [](uint8_t b) { return b == 0; }))
      << "DevName is NUL-padded";
  // Two entries of 8 bytes end at 160 + 16 = 176; the rest must be zero.
  EXPECT_TRUE(std::all_of(rec.begin() + 176, rec.end(), [](uint8_t b) { return b == 0; }))
      << "unused sector entries are zero";
}

// The rig stands in for a debugger: it loads PrgCode and PrgData at the test's address.
class Loaded : public ::testing::TestWithParam<uint32_t> {
 protected:
  // Each test gets its own rig, so RAM, flash and a forced ROM failure do not carry over between
  // tests. The stack size comes from the image, so stack_kept checks what the file declares.
  void SetUp() override {
    std::string error;
    const FlmImage* image = shared_flm(error);
    ASSERT_NE(image, nullptr) << error;
    const FlmSymbol* stack = image->symbol("FlashStackSize");
    ASSERT_NE(stack, nullptr);
    ASSERT_TRUE(rig.load(*image, GetParam(), stack->value, error)) << error;
    rig.set_debug_image(PAGEWRIGHT_FLM);
  }

  // Checks on each run that the entry came back, restored the registers and left the stack guard
  // whole. These are EXPECTs, so r0 is still returned after one fails.
  uint32_t run(std::string_view entry, std::initializer_list<uint32_t> args) {
    const RigCall c = rig.call(entry, args);
    EXPECT_TRUE(c.returned) << entry << ": " << c.error;
    EXPECT_TRUE(c.preserved) << entry << " did not restore sp or r4..r11";
    EXPECT_TRUE(rig.stack_kept()) << entry << " wrote below its declared stack";
    return c.r0;
  }

  // Counts over the whole array, which the rig starts at 0x00, so an erase outside the expected
  // range changes the total.
  size_t erased_bytes() {
    return static_cast<size_t>(std::count(rig.flash().begin(), rig.flash().end(), uint8_t{0xFF}));
  }

  AlgoRig rig;
};

TEST_P(Loaded, AFaultingEntryIsNamedAsTheCoreNamesItWithItsFunction) {
  std::string error;
  const FlmImage* image = shared_flm(error);
  const FlmSymbol* entry = image->symbol("EraseChip");
  ASSERT_NE(entry, nullptr);
  // The symbol's link address without the Thumb bit, moved by the same distance the rig moved
  // PrgCode.
  const uint32_t at = GetParam() + ((entry->value & ~1u) - image->section("PrgCode")->addr);
  // The halfword 0xDEFE, stored low byte first, is a Thumb UDF instruction. It replaces the
  // entry's first instruction in the rig's RAM, leaving the shared image as it was.
  const uint8_t udf[] = {0xFE, 0xDE};
  rig.write_mem(at, udf);
  const RigCall c = rig.call("EraseChip", {});
  EXPECT_FALSE(c.returned);
  EXPECT_NE(c.error.find("UsageFault (undefined instruction) at pc"), std::string::npos) << c.error;
  EXPECT_NE(c.error.find("[EraseChip"), std::string::npos) << "named where it was linked: " << c.error;
}

// The list fixes the order as well as the values: both control registers are cleared with 16-bit
// writes before the clock and flash registers are touched, and the ROM routine comes last.
TEST_P(Loaded, InitForEraseStopsWatchdogAndTimerSetsClockAndUnlocksFlash) {
  // Just the low digit changes, from 6 to 3, and 0xA5F must come back as it was. The read is
  // expected with value 0 because the rig does not log values read.
  rig.write_reg32(kScdivr, 0x0000A5F6u);  // other divider bits must survive
  EXPECT_EQ(run("Init", {kFlashStart, 12000000u, 1}), 0u);
  const std::vector<RigEvent> expected = {
      {RigEvent::RegWrite, kWdtControl, 2, 0},
      {RigEvent::RegWrite, kTcControl, 2, 0},
      {RigEvent::RegRead, kScdivr, 4, 0},
      {RigEvent::RegWrite, kScdivr, 4, 0x0000A5F3u},
      {RigEvent::RegWrite, kCdivupdr, 4, 3},
      {RigEvent::RegWrite, EFM_KEY_ADDR, 4, EFM_KEY_UNLOCK},
      {RigEvent::RegWrite, EFM_EFCR_ADDR, 4, 7},
      {RigEvent::RomInit, 40000, 0, 0},
  };
  EXPECT_EQ(rig.events(), expected);
}

TEST_P(Loaded, InitForProgramOrVerifyTouchesNothing) {
  for (uint32_t fnc : {2u, 3u}) {
    SCOPED_TRACE(fnc);
    EXPECT_EQ(run("Init", {kFlashStart, 12000000u, fnc}), 0u);
    // The log restarts with each call, so an empty one speaks for this run alone.
    EXPECT_TRUE(rig.events().empty());
  }
}

TEST_P(Loaded, UnInitLocksFlashOnlyAfterVerify) {
  EXPECT_EQ(run("UnInit", {3}), 0u);
  EXPECT_EQ(rig.events(), (std::vector<RigEvent>{{RigEvent::RegWrite, EFM_KEY_ADDR, 4, EFM_KEY_LOCK}}));
  for (uint32_t fnc : {1u, 2u}) {
    SCOPED_TRACE(fnc);
    EXPECT_EQ(run("UnInit", {fnc}), 0u);
    EXPECT_TRUE(rig.events().empty());
  }
}

TEST_P(Loaded, EraseSectorErasesExactlyThatSector) {
  EXPECT_EQ(run("EraseSector", {kFlashStart + 0x1000}), 0u);
  // The ROM routine counts in 512-byte pages: 8 of them make the 4096-byte sector.
  EXPECT_EQ(rig.events(), (std::vector<RigEvent>{{RigEvent::RomErase, kFlashStart + 0x1000, 8, 0}}));
  const auto flash = rig.flash();
  EXPECT_TRUE(std::all_of(flash.begin() + 0x1000, flash.begin() + 0x2000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(erased_bytes(), 0x1000u);
}

TEST_P(Loaded, EraseChipErasesTheWhole508KiB) {
  EXPECT_EQ(run("EraseChip", {}), 0u);
  // 508 KiB is 520192 bytes, or 1016 pages of 512.
  EXPECT_EQ(rig.events(), (std::vector<RigEvent>{{RigEvent::RomErase, kFlashStart, 1016, 0}}));
  const auto flash = rig.flash();
  EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + kDevSize, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(erased_bytes(), kDevSize) << "the boot-configuration sector stays untouched";
}

TEST_P(Loaded, ProgramPageProgramsWholeWords) {
  struct Case {
    uint32_t sz, words;
  };
  // A full page is 4096 / 4 = 1024 words. Six bytes hold one whole word, and the two left over are
  // not programmed.
  for (const Case c : {Case{4096, 1024}, Case{6, 1}}) {
    SCOPED_TRACE(c.sz);
    // Refilled for each case, as the first leaves a programmed page behind and the rig's flash
    // does not start erased.
    std::fill(rig.flash().begin(), rig.flash().end(), uint8_t{0xFF});
    std::vector<uint8_t> page(kPageSize);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i % 251);  // never 0xFF, so erased bytes stay countable
    rig.write_mem(rig.page_buffer(), page);

    const uint32_t at = kFlashStart + 0x3000;
    EXPECT_EQ(run("ProgramPage", {at, c.sz, rig.page_buffer()}), 0u);
    EXPECT_EQ(rig.events(), (std::vector<RigEvent>{{RigEvent::RomProgram, at, c.words, rig.page_buffer()}}));
    const auto flash = rig.flash().subspan(0x3000);
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + c.words * 4, flash.begin()));
    EXPECT_EQ(erased_bytes(), AlgoRig::kFlashSize - c.words * 4) << "nothing beyond the last whole word";
  }
}

TEST_P(Loaded, RomFailuresArePassedBackUnchanged) {
  // Three different codes, so an entry that turned each failure into one fixed code would not
  // pass.
  for (uint8_t failure : {1, 2, 3}) {
    SCOPED_TRACE(failure);
    rig.set_rom_failure(failure);
    EXPECT_EQ(run("EraseSector", {kFlashStart}), failure);
    EXPECT_EQ(run("EraseChip", {}), failure);
    EXPECT_EQ(run("ProgramPage", {kFlashStart, kPageSize, rig.page_buffer()}), failure);
  }
}

// Two load addresses: an image with a hidden absolute address runs at most at one of them.
INSTANTIATE_TEST_SUITE_P(LoadAddress, Loaded, ::testing::Values(0x20000000u, 0x20007A40u),
                         [](const auto& test) {
                           // googletest allows just letters, digits and underscores in this name,
                           // so the address is written in hex without a prefix: at_20007a40.
                           std::ostringstream s;
                           s << "at_" << std::hex << test.param;
                           return s.str();
                         });

// The pack description names the algorithm and its range; they must match the built record.
class PackDescription : public FlmFile {
 protected:
  void SetUp() override {
    FlmFile::SetUp();
    std::ifstream in(PAGEWRIGHT_PDSC);
    ASSERT_TRUE(in) << "cannot read " << PAGEWRIGHT_PDSC;
    std::stringstream s;
    s << in.rdbuf();
    pdsc = s.str();
  }
  // The first element `tag` carrying attr="value" (when given), as text.
  std::string element(const std::string& tag, const std::string& match = "") {
    // [^>]* also matches line breaks, so an element may span lines, and it cannot run past the
    // tag's end. \b keeps "device" from matching "devices". The match text becomes part of the
    // pattern, so regex characters in it keep their special meaning.
    const std::regex re("<" + tag + "\\b[^>]*" + match + "[^>]*>");
    std::smatch m;
    return std::regex_search(pdsc, m, re) ? m.str() : "";
  }
  static std::optional<uint32_t> number(const std::string& elem, const std::string& attr) {
    const std::string text = text_of(elem, attr);
    // An absent attribute and an empty one both give no value; stoul would throw on empty text.
    if (text.empty()) return std::nullopt;
    // Base 0 lets the prefix decide: 0x1000 is read as hex, 4096 as decimal.
    return static_cast<uint32_t>(std::stoul(text, nullptr, 0));
  }
  static std::string text_of(const std::string& elem, const std::string& attr) {
    // The leading \s requires the whole attribute name, so "size" does not match inside "RAMsize",
    // nor "name" inside "Dname".
    const std::regex re("\\s" + attr + "=\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(elem, m, re) ? m[1].str() : "";
  }
  std::string pdsc;
};

TEST_F(PackDescription, AlgorithmAgreesWithFlashDevice) {
  const std::vector<uint8_t> rec = record();
  ASSERT_EQ(rec.size(), kRecordSize);
  const std::string algo = element("algorithm");
  ASSERT_FALSE(algo.empty());
  EXPECT_EQ(text_of(algo, "name"),
            "Flash/" + std::filesystem::path(PAGEWRIGHT_FLM).filename().string());
  // Offsets 132 and 136 are the record's DevAdr and szDev. A missing attribute is nullopt, which
  // equals no number, so it fails here too.
  EXPECT_EQ(number(algo, "start"), le(rec, 132, 4));
  EXPECT_EQ(number(algo, "size"), le(rec, 136, 4));
  EXPECT_EQ(text_of(algo, "default"), "1");

  // The debugger needs room for the code, data, stack and one page of data in the RAM it is given.
  const uint32_t need = section("PrgCode").size + section("PrgData").size +
                        image->symbol("FlashStackSize")->value + le(rec, 140, 4);
  const auto ram_start = number(algo, "RAMstart");
  const auto ram_size = number(algo, "RAMsize");
  ASSERT_TRUE(ram_start && ram_size);
  EXPECT_GE(*ram_size, need);
  const std::string iram = element("memory", "name=\"IRAM1\"");
  ASSERT_TRUE(number(iram, "start") && number(iram, "size"));
  EXPECT_GE(*ram_start, *number(iram, "start"));
  // Added in 64 bits, so a region that ends at the top of the address space cannot wrap and pass.
  EXPECT_LE(uint64_t{*ram_start} + *ram_size, uint64_t{*number(iram, "start")} + *number(iram, "size"));
}

TEST_F(PackDescription, DescribesTheDevice) {
  EXPECT_FALSE(element("device", "Dname=\"VXM3310S\"").empty());
  // If the element is missing, text_of gives empty strings and the comparisons below fail.
  const std::string cpu = element("processor");
  EXPECT_EQ(text_of(cpu, "Dcore"), "Cortex-M4");
  EXPECT_EQ(text_of(cpu, "Dfpu"), "SP_FPU");
  EXPECT_EQ(text_of(cpu, "Dendian"), "Little-endian");
  // The whole part, though the algorithm serves only the start of its flash.
  const std::string irom = element("memory", "name=\"IROM1\"");
  EXPECT_EQ(number(irom, "start"), CHIP_FLASH_BASE);
  EXPECT_EQ(number(irom, "size"), CHIP_FLASH_SIZE);
  const std::string iram = element("memory", "name=\"IRAM1\"");
  EXPECT_EQ(number(iram, "start"), CHIP_RAM_BASE);
  EXPECT_EQ(number(iram, "size"), CHIP_RAM_SIZE);
}

}  // namespace
