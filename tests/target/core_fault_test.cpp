// The emulated core's faults on the fault probe (sim/target/probe/fault_probe.c): each case makes
// the core fault one way; the image's own handler reports what it found (the exception it runs
// in, the fault status and address registers, the stacked PC and xPSR), and the trace has the
// fault line naming the faulting instruction and its source line. Then timer interrupts at every
// instruction of an IT block, and the erased flash that locks the core up.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"
#include "core_faults.h"
#include "elf_lines.h"
#include "target_chip.h"

namespace {

using namespace sim::target;
using namespace sim::chip;

constexpr uint32_t kProbeReg = 0x400F0000u, kCaseAddr = 0x08003FFCu;
constexpr uint32_t kMarkBoot = 0x100, kMarkFault = 0xFA17, kMarkDone = 0xD0E;
constexpr uint32_t kForced = hfsr::FORCED;

std::string hex(uint32_t v) {
  char s[12];
  std::snprintf(s, sizeof s, "0x%08x", v);
  return s;
}

// The line of fault_sites.S after the one that defines LABEL: the instruction at it.
std::string site_line(const std::string& label) {
  std::ifstream in(FAULT_SITES_S);
  std::string text;
  for (int n = 1; std::getline(in, text); n++)
    if (text == label + ":") return "fault_sites.S:" + std::to_string(n + 1);
  return "?";
}

struct Boot {
  sim::Board board{sim::BoardOptions{}};
  std::unique_ptr<TargetChip> chip;
  std::vector<uint32_t> marks;
  std::vector<std::string> faults;  // the fault lines, without their time

  explicit Boot(uint32_t probe_case, double seconds = 0.05) {
    std::string err;
    EXPECT_TRUE(flash_elf(board, FAULT_PROBE_ELF, &err)) << err;
    board.flash().write_raw(kCaseAddr, reinterpret_cast<const uint8_t*>(&probe_case), 4);
    chip = std::make_unique<TargetChip>(board);
    chip->set_debug_image(FAULT_PROBE_ELF);
    board.regs().log_enable(true);
    EXPECT_TRUE(board.power_on(&err)) << err;
    board.run_for(seconds);
    for (const auto& a : board.regs().log_of(kProbeReg))
      if (a.write) marks.push_back(a.value);
    for (const auto& line : board.trace().lines()) {
      const size_t at = line.find(' ');
      if (line.compare(at + 1, 6, "fault ") == 0) faults.push_back(line.substr(at + 1));
    }
  }
};

enum class Return { Site, Next, ExcReturn };

struct FaultCase {
  const char* name;
  uint32_t probe_case;
  const char* site;  // the faulting instruction's label
  unsigned handler;  // the exception the image's handler runs in
  uint32_t cfsr, hfsr;
  uint32_t bfar;   // when BFARVALID
  Return stacked;  // the return address in the frame
  uint8_t itstate;   // in the stacked xPSR
  const char* head;  // the fault line up to " at pc"
  uint32_t r0 = 0;   // inside an IT block: r0 in the frame (r1 must be 0 there)
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultProbe : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultProbe, TheImageHandlerSeesTheCoreFaultAndTheTraceNamesTheInstruction) {
  const FaultCase& c = GetParam();
  Boot boot(c.probe_case);
  const std::vector<uint32_t>& m = boot.marks;
  ASSERT_GE(m.size(), 14u) << "the probe's handler did not report: " << boot.chip->fault();
  EXPECT_EQ(m[0], kMarkBoot);
  EXPECT_EQ(m[1], c.probe_case);
  const uint32_t site = m[2];
  EXPECT_EQ(m[3], kMarkFault);
  EXPECT_EQ(m[4], c.handler) << "IPSR in the handler";
  EXPECT_EQ(m[5], c.cfsr) << "CFSR";
  EXPECT_EQ(m[6], c.hfsr) << "HFSR";
  if (c.cfsr & cfsr::BFARVALID) {
    EXPECT_EQ(m[8], c.bfar) << "BFAR";
  }
  const uint32_t stacked = c.stacked == Return::Site ? site : c.stacked == Return::Next ? site + 2 : 0xFFFFFFF4u;
  EXPECT_EQ(m[9], stacked) << "stacked PC";
  EXPECT_EQ(m[10] & kXpsrIt, it_to_xpsr(c.itstate)) << "IT state in the stacked xPSR " << hex(m[10]);
  if (c.itstate) {
    // The faulting instruction did not write its registers, the block's after it did not run.
    EXPECT_EQ(m[11], c.r0) << "stacked r0";
    EXPECT_EQ(m[12], 0u) << "stacked r1";
  }
  EXPECT_EQ(m[13], kMarkDone);

  ASSERT_EQ(boot.faults.size(), 1u);
  const std::string& line = boot.faults[0];
  const std::string head = std::string("fault core: ") + c.head + " at pc " + hex(site) + " [";
  EXPECT_EQ(line.rfind(head, 0), 0u) << line << "\nexpected to begin: " << head;
  EXPECT_NE(line.find(site_line(c.site) + "]"), std::string::npos) << line;
  std::string regs = ": CFSR=" + hex(c.cfsr) + " HFSR=" + hex(c.hfsr);
  if (c.cfsr & cfsr::BFARVALID) regs += " BFAR=" + hex(c.bfar);
  if (c.handler == kHardFault && c.hfsr == kForced) regs = ", taken as HardFault" + regs;
  EXPECT_TRUE(line.ends_with(regs)) << line << "\nexpected to end: " << regs;
  EXPECT_EQ(boot.chip->stats().lockups, 0u);
}

constexpr uint32_t kPreciseBus = cfsr::PRECISERR | cfsr::BFARVALID;

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultProbe,
    ::testing::Values(
        FaultCase{"store", 1, "site_store_at", kHardFault, cfsr::IMPRECISERR, kForced, 0, Return::Next, 0,
                  "BusFault (imprecise data bus error writing 0x50000000)"},
        FaultCase{"store_precise", 2, "site_store_at", kHardFault, kPreciseBus, kForced, 0x50000000u, Return::Site, 0,
                  "BusFault (precise data bus error writing 0x50000000)"},
        // "it eq; streq": the store is reported, at its own address; the core has left the block.
        FaultCase{"store_in_it", 3, "site_store_it_at", kHardFault, cfsr::IMPRECISERR, kForced, 0, Return::Next, 0,
                  "BusFault (imprecise data bus error writing 0x50000000)"},
        // The first instruction of "ittte ls": the frame keeps its IT state.
        FaultCase{"load_in_it", 4, "site_load_it_at", kHardFault, kPreciseBus, kForced, 0x50000004u, Return::Site,
                  0x9D, "BusFault (precise data bus error reading 0x50000004)", 0x50000000u},
        FaultCase{"load_in_it_busfault_enabled", 5, "site_load_it_at", kBusFault, kPreciseBus, 0, 0x50000004u,
                  Return::Site, 0x9D, "BusFault (precise data bus error reading 0x50000004)", 0x50000000u},
        FaultCase{"undefined", 6, "site_undef_at", kHardFault, cfsr::UNDEFINSTR, kForced, 0, Return::Site, 0,
                  "UsageFault (undefined instruction)"},
        FaultCase{"undefined_usagefault_enabled", 7, "site_undef_at", kUsageFault, cfsr::UNDEFINSTR, 0, 0,
                  Return::Site, 0, "UsageFault (undefined instruction)"},
        FaultCase{"ldrd_unaligned_in_it", 8, "site_ldrd_at", kHardFault, cfsr::UNALIGNED, kForced, 0, Return::Site,
                  0x04, "UsageFault (unaligned access)", 0x20000101u},
        FaultCase{"ldr_unaligned_trapped", 9, "site_ldr_unaligned_at", kHardFault, cfsr::UNALIGNED, kForced, 0,
                  Return::Site, 0, "UsageFault (unaligned access reading 0x20000102)"},
        FaultCase{"divide_by_zero", 10, "site_div0_at", kHardFault, cfsr::DIVBYZERO, kForced, 0, Return::Site, 0,
                  "UsageFault (divide by zero)"},
        FaultCase{"bad_exc_return", 11, "site_bad_return_at", kHardFault, cfsr::INVPC, kForced, 0, Return::ExcReturn,
                  0, "UsageFault (invalid EXC_RETURN)"},
        FaultCase{"svc_under_primask", 15, "site_svc_at", kHardFault, 0, kForced, 0, Return::Next, 0,
                  "SVCall (SVC where SVCall cannot preempt)"}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

TEST(FaultProbeSvc, SvcTakesSvCallWithTheReturnAddressPastIt) {
  Boot boot(14);
  const std::vector<uint32_t>& m = boot.marks;
  ASSERT_GE(m.size(), 14u);
  EXPECT_EQ(m[4], kSvCall);
  EXPECT_EQ(m[5], 0u) << "CFSR";
  EXPECT_EQ(m[6], 0u) << "HFSR";
  EXPECT_EQ(m[9], m[2] + 2) << "stacked PC";
  EXPECT_TRUE(boot.faults.empty()) << boot.faults.front();
}

TEST(FaultProbeLockup, AFaultInTheHardFaultHandlerLocksTheCoreUp) {
  Boot boot(12, 0.02);
  const std::vector<uint32_t>& m = boot.marks;
  ASSERT_EQ(m.size(), 14u) << "the HardFault handler reported, then nothing more ran";
  EXPECT_EQ(m[4], kHardFault);
  EXPECT_EQ(m[5], cfsr::UNDEFINSTR);
  const uint32_t undef = m[2], in_handler = m[13];
  ASSERT_EQ(boot.faults.size(), 2u);
  EXPECT_EQ(boot.faults[0].rfind("fault core: UsageFault (undefined instruction) at pc " + hex(undef) + " [", 0), 0u)
      << boot.faults[0];
  EXPECT_EQ(boot.faults[1].rfind("fault core: lockup, UsageFault (undefined instruction) at pc " + hex(in_handler) +
                                     " [site_lockup at " + site_line("site_lockup_at") + "] in HardFault: ",
                                 0),
            0u)
      << boot.faults[1];
  EXPECT_EQ(boot.chip->stats().lockups, 1u);
  // Locked up: no instruction, no interrupt, while the board's time runs on.
  const ChipStats before = boot.chip->stats();
  boot.board.run_for(1);
  EXPECT_EQ(boot.chip->stats().instructions, before.instructions);
  EXPECT_EQ(boot.chip->stats().exceptions, before.exceptions);
}

// The regression of the status tick's "ittte ls" block: timer interrupts falling due at every
// instruction of the block. The emulator runs a block to its end whatever is asked of it, so
// the core takes them at the block's boundaries, never inside: resuming inside would lose the
// block's condition state, and the instructions after the resumption point would run (again,
// or unconditionally): the load through the pointer that is unmapped on the "hi" passes would
// fault, and the counts would be off.
TEST(FaultProbeItBlock, TimerInterruptsFallingDueInsideAnItBlockKeepItsConditions) {
  Boot boot(13, 0.2);
  EXPECT_TRUE(boot.faults.empty()) << boot.faults.front();
  const std::vector<uint32_t>& m = boot.marks;
  ASSERT_EQ(m.size(), 2u + 3u + 6u + 1u) << "the IT loop did not finish";
  constexpr uint32_t passes = 3000;
  EXPECT_EQ(m[2], 3 * passes / 2) << "sum of the bytes loaded on the ls passes";
  EXPECT_EQ(m[3], passes / 2) << "passes that took ls";
  EXPECT_EQ(m[4], passes / 2) << "passes that took hi";
  // Where the interrupts returned to: the IT instruction, the block's four, the one after.
  const uint32_t* hits = &m[5];
  EXPECT_GT(hits[0], 0u) << "before the IT instruction";
  for (unsigned i = 1; i <= 4; i++) EXPECT_EQ(hits[i], 0u) << "an interrupt was taken inside the block, at " << i;
  EXPECT_GT(hits[5], 100u) << "the interrupts that fell due inside the block are taken right after it";
  EXPECT_GT(boot.chip->stats().it_deferrals, 100u);
  EXPECT_EQ(m[11], kMarkDone);
}

// An erased flash (locksim refuses it; the chip itself boots what is there): the reset vector's
// fetch faults, HardFault's vector is erased too and its stacking fails on the erased stack
// pointer: the core locks up, the board runs on.
TEST(ErasedChip, LocksUpAndTheBoardRunsOn) {
  sim::Board board{sim::BoardOptions{}};
  TargetChip chip(board);
  std::string err;
  ASSERT_TRUE(board.power_on(&err)) << err;
  board.run_for(1);
  std::vector<std::string> lines;
  for (const auto& line : board.trace().lines())
    if (line.find(" fault ") != std::string::npos) lines.push_back(line.substr(line.find(' ') + 1));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "fault core: MemManage (instruction access violation) at pc 0xfffffffe, taken as HardFault: "
            "CFSR=0x00000001 HFSR=0x40000000");
  EXPECT_EQ(lines[1].rfind("fault core: lockup, BusFault (bus error stacking)", 0), 0u) << lines[1];
  EXPECT_EQ(board.now_ns(), 1000000000u);
}

// The ELF is outside input: a damaged one names nothing, or less, and reads nothing past its end
// (the sanitizer build watches). Cut short at every 97th byte, and with bytes of its debug
// sections overwritten.
TEST(SourceLinesOfDamagedElf, NamesWhatItCanAndReadsNothingPastItsData) {
  std::ifstream in(FAULT_PROBE_ELF, std::ios::binary);
  const std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(elf.size(), 1000u);
  const uint32_t site = Boot(4).marks.at(2);  // the load in the IT block
  const std::string path = ::testing::TempDir() + "/damaged.elf";
  auto describe = [&](const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    SourceLines lines(path);
    return lines.describe(site);
  };
  EXPECT_EQ(describe(elf), "site_load_it at " + site_line("site_load_it_at"));
  for (size_t n = 0; n < elf.size(); n += 97) describe(elf.substr(0, n));
  // Random bytes of .debug_line overwritten.
  Elf32_Ehdr eh;
  std::memcpy(&eh, elf.data(), sizeof eh);
  Elf32_Shdr names, line{};
  std::memcpy(&names, elf.data() + eh.e_shoff + eh.e_shstrndx * sizeof(Elf32_Shdr), sizeof names);
  for (unsigned i = 0; i < eh.e_shnum; i++) {
    Elf32_Shdr sh;
    std::memcpy(&sh, elf.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
    if (std::strcmp(elf.c_str() + names.sh_offset + sh.sh_name, ".debug_line") == 0) line = sh;
  }
  ASSERT_GT(line.sh_size, 100u);
  uint32_t rng = 12345;
  auto next = [&] { return rng = rng * 1103515245u + 12345u, rng >> 8; };
  for (unsigned round = 0; round < 400; round++) {
    std::string bad = elf;
    for (unsigned i = 0; i < 4; i++) bad[line.sh_offset + next() % line.sh_size] = static_cast<char>(next());
    describe(bad);
  }
  EXPECT_EQ(describe("not an ELF"), "");
}

// What locksim --target flash refuses: a flash whose vector table this chip cannot boot.
TEST(FlashBootable, RefusesAnErasedOrForeignFlashAndSaysWhatToGive) {
  struct Table {
    uint32_t sp, reset;
    const char* says;  // empty: bootable
  };
  const Table tables[] = {
      {0xFFFFFFFFu, 0xFFFFFFFFu, "there is no image in the flash: its reset vector at 0x08000004 reads 0xffffffff"},
      {0x20004000u, 0xFFFFFFFFu, "there is no image in the flash"},
      {0x10001000u, 0x08000101u, "the flash holds no image for this chip: its initial stack pointer 0x10001000"},
      {0x20004000u, 0x08000100u, "reset vector 0x08000100 is not Thumb code in the flash"},
      {0x20004000u, 0x00000101u, "reset vector 0x00000101 is not Thumb code in the flash"},
      {0x20020000u, 0x08000101u, ""},  // the stack at the top of RAM
  };
  for (const Table& t : tables) {
    sim::Board board{sim::BoardOptions{}};
    const uint32_t words[2] = {t.sp, t.reset};
    board.flash().write_raw(0x08000000u, reinterpret_cast<const uint8_t*>(words), sizeof words);
    std::string err;
    auto chip = attach_target(board, "flash", true, &err);
    if (!*t.says) {
      EXPECT_TRUE(chip) << err;
      continue;
    }
    EXPECT_FALSE(chip);
    EXPECT_NE(err.find(t.says), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with("; give the image with --target IMAGE.elf, or program the flash first")) << err;
  }
}

}  // namespace
