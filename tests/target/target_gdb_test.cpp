// gdb-multiarch against locksim --target --gdb: the shipped image debugged through a script's
// touch (vector table, breakpoint, backtrace, step, registers, RAM, watchpoint, monitor lines,
// the target's exit), the same trace with a debugger that only continues, and Ctrl-C.
#include <arpa/inet.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "gdb_batch.h"

namespace {

using flasher_test::ScratchDir;

// Two unlocks by touch; the debugger may add its own touches before them.
constexpr const char* kTouchScript =
    "wait 1\n"
    "touch 8\n"
    "expect motor unlock within 3\n"
    "wait 2\n"
    "touch 8\n"
    "expect motor unlock within 3\n"
    "wait 1\n";

// The words an ELF's loadable segments put at ADDR (independent of gdb's reading of it).
std::vector<uint32_t> elf_words(const std::string& path, uint32_t addr, unsigned count) {
  std::ifstream f(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Elf32_Ehdr eh;
  // A missing or truncated file ends here with an empty result, which the caller tells apart by
  // its size.
  if (bytes.size() < sizeof eh) return {};
  std::memcpy(&eh, bytes.data(), sizeof eh);
  for (unsigned i = 0; i < eh.e_phnum; i++) {
    Elf32_Phdr ph;
    std::memcpy(&ph, bytes.data() + eh.e_phoff + i * eh.e_phentsize, sizeof ph);
    // Segments are matched by load address (p_paddr), where the image sits in flash, not by the
    // address it runs at. The whole range must be backed by file bytes: 8 words at 0x08000000 need
    // the segment's file part to reach at least 0x08000020. A range that crosses two segments is
    // not found.
    if (ph.p_type != PT_LOAD || addr < ph.p_paddr || addr + 4 * count > ph.p_paddr + ph.p_filesz) continue;
    std::vector<uint32_t> words(count);
    std::memcpy(words.data(), bytes.data() + ph.p_offset + (addr - ph.p_paddr), 4 * count);
    return words;
  }
  return {};
}

// What gdb printed between "@@NAME" and the next "@@".
std::string section(const std::string& out, const std::string& name) {
  // gdb's echo turns the \n in the command file into a real line end, so a marker is matched as a
  // full line and a name that is only the beginning of another does not match.
  const size_t at = out.find("@@" + name + "\n");
  if (at == std::string::npos) return {};
  // The 3 stands for the two @ signs and the line end: "@@reset\n" is 5 + 3 = 8 characters long.
  const size_t from = at + name.size() + 3;
  // For the last section find gives npos, and npos - from is still longer than the rest, so substr
  // runs to the end of the output.
  return out.substr(from, out.find("@@", from) - from);
}

// Gives each test its own directory with the touch script in it. The skip in SetUp keeps the test
// body from running when gdb is absent; locksim() only builds the argument list, and Served starts
// the process.
struct TargetGdb : ::testing::Test {
  ScratchDir dir;
  std::string script = (dir / "touch.lsim").string();
  void SetUp() override {
    if (gdb_test::gdb_path().empty()) GTEST_SKIP() << "gdb-multiarch is not installed (scripts/deps.sh installs it)";
    std::ofstream(script) << kTouchScript;
  }
  std::vector<std::string> locksim(const std::string& elf, const std::string& trace, bool gdb) {
    std::vector<std::string> argv{LOCKSIM_PATH, "--target", elf, "--script", script, "--trace", (dir / trace).string()};
    // Port 0 leaves the choice of port to the server; Served learns the real one from the
    // program's standard error.
    if (gdb) argv.insert(argv.end(), {"--gdb", "0"});
    return argv;
  }
  std::string slurp(const std::string& name) {
    std::ifstream f(dir / name);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
};

TEST_F(TargetGdb, DebugsTheShippedImageThroughATouchAndTheScriptStillHolds) {
  gdb_test::Served sim(locksim(LOCKFIRM_ELF, "trace.txt", true), dir.path());
  ASSERT_GT(sim.port(), 0) << sim.err();
  // The @@ lines cut the output into parts for section(). gdb gives up a command file at the first
  // error, so one failing command leaves the later sections empty. r4 and the RAM word are saved
  // and put back before the core runs on, or the firmware would continue with altered state and
  // the script's checks could fail. Each "delete" clears the earlier stop points, so that the next
  // "continue" ends at the watchpoint or at the target's exit.
  const gdb_test::GdbRun gdb = gdb_test::run_gdb(LOCKFIRM_ELF, sim.port(),
                                                 "echo @@reset\\n\n"
                                                 "p $pc\n"
                                                 "echo @@vectors\\n\n"
                                                 "x/8xw 0x08000000\n"
                                                 "echo @@monitor\\n\n"
                                                 "monitor touch 9\n"
                                                 "monitor expect motor unlock within 3\n"
                                                 "monitor say from the debugger\n"
                                                 "monitor trace 6\n"
                                                 "echo @@break\\n\n"
                                                 "break authentication_work\n"
                                                 "continue\n"
                                                 "bt\n"
                                                 "echo @@step\\n\n"
                                                 "p/x $pc\n"
                                                 "stepi\n"
                                                 "p/x $pc\n"
                                                 "echo @@registers\\n\n"
                                                 "set $old = $r4\n"
                                                 "set $r4 = 0x5a5a1234\n"
                                                 "p/x $r4\n"
                                                 "set $r4 = $old\n"
                                                 "set $a = (unsigned *) &g_receive_buff\n"
                                                 "set $w = *$a\n"
                                                 "set *$a = 0xcafef00d\n"
                                                 "p/x *$a\n"
                                                 "set *$a = $w\n"
                                                 "info registers xpsr msp primask control fpscr\n"
                                                 "echo @@watch\\n\n"
                                                 "delete\n"
                                                 "watch wakeup_times\n"
                                                 "continue\n"
                                                 "bt 1\n"
                                                 "echo @@end\\n\n"
                                                 "delete\n"
                                                 "continue\n",
                                                 dir.path());
  const std::string& out = gdb.output;
  // run_gdb has returned by now, so this only collects the status; once the program has ended, its
  // trace file is complete for the count at the end.
  EXPECT_EQ(sim.wait(), 0) << "the script's own checks: " << sim.err() << "\n" << out;
  EXPECT_NE(section(out, "reset").find("Reset_Handler"), std::string::npos) << "halted at the reset vector:\n" << out;

  // The vector table as the target holds it, word for word the ELF's.
  const std::vector<uint32_t> want = elf_words(LOCKFIRM_ELF, 0x08000000u, 8);
  // Without this an unreadable ELF and an empty gdb section would compare equal, as two empty
  // lists.
  ASSERT_EQ(want.size(), 8u);
  std::vector<uint32_t> got;
  const std::string vectors = section(out, "vectors");
  // gdb starts each row with the address and puts a tab before each word, so the tab keeps the row
  // addresses out of the list.
  const std::regex word(R"(\t0x([0-9a-f]{8}))");
  for (std::sregex_iterator it(vectors.begin(), vectors.end(), word), end; it != end; ++it)
    got.push_back(static_cast<uint32_t>(std::stoul((*it)[1], nullptr, 16)));
  EXPECT_EQ(got, want) << vectors;

  // The monitor's touch opened the lock before the script's first touch; its say came back.
  const std::string monitor = section(out, "monitor");
  EXPECT_NE(monitor.find("from the debugger"), std::string::npos) << out;
  // The script waits 1 s before its own first touch, so an unlock stamped below T=1 can only come
  // from the monitor command.
  EXPECT_TRUE(std::regex_search(monitor, std::regex(R"(T=0\.\d{3} motor unlock)"))) << monitor;

  const std::string brk = section(out, "break");
  EXPECT_NE(brk.find("Breakpoint 1, authentication_work"), std::string::npos) << brk;
  EXPECT_TRUE(std::regex_search(brk, std::regex(R"(#1 .* in BSP_touch_process)"))) << "through the board layer:\n" << brk;
  EXPECT_NE(brk.find("oslock_task"), std::string::npos) << brk;

  std::smatch m;
  const std::string step = section(out, "step");
  // The two values are the pc before and after stepi; [^$]* lets the match cross what gdb prints
  // in between but not another value.
  ASSERT_TRUE(std::regex_search(step, m, std::regex(R"(\$\d+ = 0x([0-9a-f]+)[^$]*\$\d+ = 0x([0-9a-f]+))"))) << step;
  // A 16-bit Thumb instruction moves the pc by 2, for example from 0x08001000 to 0x08001002. If a
  // firmware change put a 32-bit instruction or a taken branch there, this check would fail
  // although stepping works.
  EXPECT_EQ(std::stoul(m[2], nullptr, 16), std::stoul(m[1], nullptr, 16) + 2) << "one instruction (a push) on:\n" << step;

  const std::string regs = section(out, "registers");
  EXPECT_NE(regs.find("= 0x5a5a1234"), std::string::npos) << regs;
  EXPECT_NE(regs.find("= 0xcafef00d"), std::string::npos) << regs;
  // Only the upper half of the address is checked, 0x20010000 to 0x2001ffff, as the exact depth of
  // the stack depends on the build.
  EXPECT_TRUE(std::regex_search(regs, std::regex(R"(msp\s+0x2001)"))) << regs;

  const std::string watch = section(out, "watch");
  // Number 2 because the breakpoint took 1 and gdb does not reuse numbers after "delete". The word
  // "Hardware" shows that gdb set the watchpoint through the server instead of single-stepping and
  // comparing the value itself.
  EXPECT_TRUE(std::regex_search(watch, std::regex(R"(Hardware watchpoint 2: wakeup_times\s+Old value = \d+\s+New value = \d+)")))
      << watch;
  // gdb prints an address in a frame line when the pc is not at the start of a source line, as
  // here just after the store. "bt 1" shows the innermost frame only, so the function named next
  // is the one that wrote the variable.
  EXPECT_NE(watch.find("#0  0x"), std::string::npos) << watch;
  EXPECT_NE(watch.find("BSP_touch_process"), std::string::npos) << watch;

  // gdb uses these words for exit status 0 only; another status would read "exited with code".
  EXPECT_NE(section(out, "end").find("exited normally"), std::string::npos) << "the target's exit:\n" << out;
  // The script's unlocks and the debugger's one.
  const std::string trace = slurp("trace.txt");
  const std::regex unlock("motor unlock");
  EXPECT_EQ(std::distance(std::sregex_iterator(trace.begin(), trace.end(), unlock), std::sregex_iterator()), 3);
}

// Runs the same image and script twice, without and with the server, and compares the traces. Both
// runs write served.out and served.err in one directory, so the first has to end before the second
// starts.
TEST_F(TargetGdb, ADebuggerThatOnlyContinuesLeavesTheTraceAsItIs) {
  {
    // The last argument skips the search for a port line, which this run never prints; otherwise
    // the constructor would poll for its full 20 s.
    gdb_test::Served plain(locksim(LOCKFIRM_DEBUG_ELF, "plain.txt", false), dir.path(), true);
    // The first run is the reference, so the test stops here if it failed.
    ASSERT_EQ(plain.wait(), 0) << plain.err();
  }
  gdb_test::Served sim(locksim(LOCKFIRM_DEBUG_ELF, "debugged.txt", true), dir.path());
  ASSERT_GT(sim.port(), 0) << sim.err();
  const gdb_test::GdbRun gdb = gdb_test::run_gdb(LOCKFIRM_DEBUG_ELF, sim.port(), "continue\n", dir.path());
  EXPECT_EQ(sim.wait(), 0) << sim.err();
  EXPECT_NE(gdb.output.find("exited normally"), std::string::npos) << gdb.output;
  const std::string plain = slurp("plain.txt");
  // slurp gives an empty string for a missing file, so two absent traces would pass as equal
  // without this lower bound.
  EXPECT_GT(plain.size(), 1000u);
  // Compared byte for byte: a single line added, lost or moved by the debugger's presence fails
  // the test.
  EXPECT_EQ(slurp("debugged.txt"), plain);
}

}  // namespace
