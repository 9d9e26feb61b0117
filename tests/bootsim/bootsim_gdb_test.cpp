// gdb-multiarch on bootsim --gdb: a breakpoint in the DisBoot routine is hit when serwick-flash
// switches the boot loader off, and the routine finishes its work once the debugger lets go.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "child_process.h"
#include "chip_boot.h"
#include "gdb_batch.h"

namespace {

// Runs bootsim, gdb and the flasher against each other to show that a routine executed on the
// emulated chip can be debugged and still completes. gdb works in a background task because the
// chip offers its serial port only after gdb's first continue, and the flasher needs that port.
// The flasher then triggers the routine and waits while gdb stops in it, prints registers and
// detaches. Afterwards the test checks gdb's output, the flasher's exit code and the flash file.
TEST(BootsimGdb, ABreakpointInDisBootIsHitWhenTheFlasherSendsIt) {
  if (gdb_test::gdb_path().empty()) GTEST_SKIP() << "gdb-multiarch is not installed (scripts/deps.sh installs it)";
  flasher_test::ScratchDir dir;
  const std::string flash = (dir / "chip.flash").string(), key = (dir / "line.pem").string();
  flasher_test::write_test_key(key);
  flasher_test::write_bytes(dir / "image.bin", flasher_test::random_bytes(2048, 7));
  gdb_test::Served chip({BOOTSIM_PROGRAM, "--pty", "--flash", flash, "--gdb", "0"}, dir.path());
  ASSERT_GT(chip.port(), 0) << chip.err();

  // The debugger holds the chip until its first continue; the chip's port appears only then.
  auto gdb = std::async(std::launch::async, [&] {
    // The three p/x results become $1, $2 and $3, which the pattern below relies on, so their
    // order matters. Deleting the breakpoint before detaching lets later calls of word_program run
    // through.
    return gdb_test::run_gdb(DISBOOT_ELF, chip.port(),
                             "break *word_program\n"
                             "continue\n"
                             "echo @@hit\\n\n"
                             "p/x $pc\n"
                             "p/x $r0\n"
                             "p/x (int) word_program\n"
                             "bt 2\n"
                             "delete\n"
                             "detach\n",
                             dir.path());
  });
  std::string pty;
  // Waits up to about 10 seconds and takes the path only once its newline has arrived, so a
  // half-written line is not used.
  for (int i = 0; i < 1000 && pty.empty(); i++) {
    const std::string out = chip.out();
    if (out.find('\n') != std::string::npos) pty = out.substr(0, out.find('\n'));
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(pty.empty()) << chip.err();
  const flasher_test::RunResult flasher = flasher_test::run(
      {FLASHER_PATH, "--port", pty, "--key", key, "--address", "0x08000000", "download", (dir / "image.bin").string(), "--disboot"});
  const gdb_test::GdbRun run = gdb.get();
  // Without the marker find() returns npos, which substr() would reject with an exception. The
  // minimum turns that into an empty string, and the ASSERT below reports it.
  const std::string hit = run.output.substr(std::min(run.output.size(), run.output.find("@@hit")));
  EXPECT_NE(run.output.find("Breakpoint 1, 0x"), std::string::npos) << run.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(hit, m, std::regex(R"(\$1 = 0x([0-9a-f]+)\s+\$2 = 0x([0-9a-f]+)\s+\$3 = 0x([0-9a-f]+))"))) << hit;
  EXPECT_EQ(m[1], m[3]) << "at word_program's first instruction:\n" << hit;
  // The first word it programs is in the boot-configuration page.
  const uint32_t addr = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
  EXPECT_GE(addr, CHIP_BOOT_CONFIG_PAGE);
  EXPECT_LT(addr, CHIP_BOOT_CONFIG_PAGE + CHIP_BOOT_CONFIG_PAGE_SIZE);
  EXPECT_NE(hit.find("disboot_entry"), std::string::npos) << "called from the routine's entry:\n" << hit;
  EXPECT_NE(run.output.find("(Remote target) detached"), std::string::npos) << run.output;

  EXPECT_EQ(flasher.exit_code, 0) << flasher.out << flasher.err;
  const std::vector<uint8_t> bytes = flasher_test::read_bytes(flash);
  uint32_t word = 0;
  // The file begins at the flash base, so subtracting that base turns the chip address into a file
  // offset.
  std::memcpy(&word, &bytes.at(CHIP_BOOT_CONFIG_WORD_ADDR - CHIP_FLASH_BASE), 4);
  EXPECT_EQ(word, CHIP_BOOT_DISABLE_VALUE) << "DisBoot went on to the end after the debugger left";
}

}  // namespace
