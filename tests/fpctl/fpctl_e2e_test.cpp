// fpctl against locksim, both real processes, over the pseudo-terminal that carries the lock's
// host UART (log text and frames together) in real time.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "child_process.h"

namespace {

using flasher_test::Background;
using flasher_test::RunResult;
using flasher_test::ScratchDir;
using namespace std::chrono_literals;

// One running lock. With a script it runs that (the scripts here keep USB power on); without one
// it runs until ended, and sleeps when idle.
class Lock {
 public:
  explicit Lock(const std::string& script = "")
      : flash_(dir_ / "lock.flash"), process_(argv(script, flash_), dir_ / "locksim"), pty_(process_.first_line()) {
    // Frames are answered once the board layer has started the host protocol. A slow build
    // (sanitizers) takes many seconds to get there and then runs fast to catch up with the clock.
    for (int i = 0; i < 2400 && process_.output().find("BSP_initialize") == std::string::npos; i++)
      std::this_thread::sleep_for(50ms);
    for (int i = 0; i < 10 && fpctl({"--timeout", "1", "handshake"}).exit_code != 0; i++) {
    }
  }

  const std::string& pty() const { return pty_; }
  std::filesystem::path flash_file() const { return flash_; }
  std::filesystem::path scratch(const std::string& name) const { return dir_ / name; }
  std::string trace() const { return process_.output(); }

  RunResult fpctl(std::vector<std::string> args) const {
    std::vector<std::string> argv{FPCTL_PATH, "--port", pty_, "--timeout", "3"};
    argv.insert(argv.end(), args.begin(), args.end());
    return flasher_test::run(argv);
  }

 private:
  static std::vector<std::string> argv(const std::string& script, const std::filesystem::path& flash) {
    std::vector<std::string> a{LOCKSIM_PATH, "--uart-pty", "--realtime", "--flash", flash.string()};
    if (!script.empty()) a.insert(a.end(), {"--script", std::string(FPCTL_SCRIPTS) + "/" + script});
    return a;
  }

  ScratchDir dir_;
  std::filesystem::path flash_;  // the lock's flash, live in a file
  Background process_;
  std::string pty_;
};

std::string why(const RunResult& r) { return "out: " + r.out + "\nerr: " + r.err; }

// Command-line mistakes are usage errors (exit 2) with one line that says which, and the usage
// line; they never wait for a lock. A bare pseudo-terminal stands in for a port with no lock.
TEST(FpctlCommandLine, MistakesAreUsageErrors) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  const std::string port = name;
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"hand-shake"}, "fpctl: --port is required\n"},
      {{"--port", port, "--baud", "12345", "hand-shake"}, "fpctl: bad value for --baud: 12345\n"},
      {{"--port", port, "--baud", "fast", "hand-shake"}, "fpctl: bad value for --baud: fast\n"},
      {{"--port", (dir / "ttyNONE").string(), "hand-shake"}, "no such device\n"},
      {{"--port", port, "down-image", (dir / "missing.bin").string()}, "cannot read"},
      {{"--port", port, "enroll", "99"}, "id 99 is out of range (0-14)\n"},
      {{"--port", port}, "fpctl: no command given"},
      {{"--port", port, "--frobnicate", "hand-shake"}, "--frobnicate"},
      {{"--port", port, "serach", "--timeout", "5"}, "options go before the command: --timeout\n"},
      {{"--port", port, "--password", "secret", "hand-shake"},
       "fpctl: bad value for --password: a 32-bit number, decimal or 0x hex\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{FPCTL_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = flasher_test::run(argv);
    EXPECT_EQ(r.exit_code, 2) << c.says << "\n" << why(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << why(r);
    EXPECT_EQ(r.err.find("commands ("), std::string::npos) << "not the whole help: " << why(r);
  }
  const RunResult no_port = flasher_test::run({FPCTL_PATH, "hand-shake"});
  EXPECT_EQ(no_port.err, "fpctl: --port is required\n"
                         "usage: fpctl --port DEVICE [--baud N] [--address A] [--password P] [--timeout S] [--log]\n"
                         "             [--no-wake] [--trace] COMMAND [ARGUMENT...]\n");
  const RunResult help = flasher_test::run({FPCTL_PATH, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("  --baud N"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("  UPLOAD_IMAGE KIND FILE\n      fetch an image"), std::string::npos) << help.out;
  // The frame and the password gate come before the commands.
  EXPECT_LT(help.out.find("frames (requests and replies alike"), help.out.find("commands (")) << help.out;
  EXPECT_NE(help.out.find("no command turns it off"), std::string::npos) << help.out;
  close(master);
  close(slave);
}

TEST(FpctlLocksim, HandshakeSystemParametersAndAddressing) {
  Lock lock("awake.lsim");
  ASSERT_FALSE(lock.pty().empty()) << lock.trace();

  auto hs = lock.fpctl({"hand-shake"});
  EXPECT_EQ(hs.exit_code, 0) << why(hs);
  EXPECT_EQ(hs.out, "PS_OK\n");

  auto any = lock.fpctl({"--address", "0", "handshake"});
  EXPECT_EQ(any.exit_code, 0) << why(any);

  auto other = lock.fpctl({"--address", "0x12345678", "handshake"});
  EXPECT_EQ(other.exit_code, 1) << why(other);
  EXPECT_NE(other.err.find("PS_DEVICE_ADDR_ERR (0x20)"), std::string::npos) << why(other);

  auto sys = lock.fpctl({"get-sys-para"});
  EXPECT_EQ(sys.exit_code, 0) << why(sys);
  EXPECT_NE(sys.out.find("version: 1.8.1.1.1.2.0.1\n"), std::string::npos) << why(sys);
  EXPECT_NE(sys.out.find("address: 0xFFFFFFFF\n"), std::string::npos);
  EXPECT_NE(sys.out.find("baud: 6 (57600 bit/s)\n"), std::string::npos);
  EXPECT_NE(sys.out.find("protocol: 1 (PROTOCOL_QUORVEX)\n"), std::string::npos);

  auto none = lock.fpctl({"get-id-list", "0"});
  EXPECT_EQ(none.exit_code, 0) << why(none);
  EXPECT_EQ(none.out, "ids: none\n");
  auto page = lock.fpctl({"get-id-list", "4"});
  EXPECT_EQ(page.exit_code, 1);
  EXPECT_NE(page.err.find("PS_PARAM_ERROR"), std::string::npos) << why(page);

  auto unknown = lock.fpctl({"get-random"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("PS_COMMAND_ERR"), std::string::npos) << why(unknown);

  // A new address: its reply still comes from the old one, and only the new one is answered.
  auto moved = lock.fpctl({"set-addr", "0x0A0B0C0D"});
  EXPECT_EQ(moved.exit_code, 0) << why(moved);
  EXPECT_EQ(moved.out, "address: 0xFFFFFFFF -> 0x0A0B0C0D\n");
  EXPECT_EQ(lock.fpctl({"handshake"}).exit_code, 1);
  EXPECT_EQ(lock.fpctl({"--address", "0x0A0B0C0D", "handshake"}).exit_code, 0);
}

TEST(FpctlLocksim, PasswordGate) {
  Lock lock("awake.lsim");
  const std::string secret = "0x5A17C0DE";
  auto set = lock.fpctl({"set-pwd", secret});
  EXPECT_EQ(set.exit_code, 0) << why(set);

  auto closed = lock.fpctl({"get-id-num"});
  EXPECT_EQ(closed.exit_code, 1);
  EXPECT_NE(closed.err.find("PS_MUST_VERIFY_PWD"), std::string::npos) << why(closed);

  auto wrong = lock.fpctl({"--password", "1234", "get-id-num"});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_NE(wrong.err.find("PS_INVALID_PASSWORD"), std::string::npos) << why(wrong);

  auto open = lock.fpctl({"--password", secret, "get-id-num"});
  EXPECT_EQ(open.exit_code, 0) << why(open);
  EXPECT_EQ(open.out, "enrolled: 0\n");

  for (const auto& r : {set, closed, wrong, open}) {
    EXPECT_EQ((r.out + r.err).find("5A17C0DE"), std::string::npos);
    EXPECT_EQ((r.out + r.err).find("5a17c0de"), std::string::npos);
  }
}

TEST(FpctlLocksim, EnrolWithProgressThenDelete) {
  Lock lock("enrol_touches.lsim");
  auto enrol = lock.fpctl({"--timeout", "20", "enroll", "3"});
  EXPECT_EQ(enrol.exit_code, 0) << why(enrol) << "\n" << lock.trace();
  EXPECT_NE(enrol.out.find("enrolling id 3: place the finger 4 times\n"), std::string::npos) << why(enrol);
  EXPECT_NE(enrol.out.find("placement 3 of 4 accepted\nplacement 4 of 4 accepted\nenrolled id 3\n"),
            std::string::npos)
      << why(enrol);

  auto ids = lock.fpctl({"get-id-list"});
  EXPECT_EQ(ids.out, "ids: 3\n") << why(ids);
  // The host's search: the next touch of the script is matched and answered.
  auto search = lock.fpctl({"serach"});
  EXPECT_EQ(search.exit_code, 0) << why(search) << "\n" << lock.trace();
  EXPECT_EQ(search.out, "place a finger (30 s)\nmatched id 3 (score 0)\n") << why(search);
  auto again = lock.fpctl({"enroll", "3"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("PS_ID_ALREADY_EXIST"), std::string::npos) << why(again);

  EXPECT_EQ(lock.fpctl({"delete-id", "3"}).exit_code, 0);
  auto gone = lock.fpctl({"delete-id", "3"});
  EXPECT_NE(gone.err.find("PS_ID_INEXIST"), std::string::npos) << why(gone);
  EXPECT_EQ(lock.fpctl({"get-id-list"}).out, "ids: none\n");

  // Two placements asked for, ten seconds each.
  auto two = lock.fpctl({"--timeout", "20", "config-enroll", "9", "2", "10"});
  EXPECT_EQ(two.exit_code, 0) << why(two);
  EXPECT_NE(two.out.find("place the finger 2 times\nplacement 1 of 2 accepted\nplacement 2 of 2 accepted\nenrolled id 9\n"),
            std::string::npos)
      << why(two);
  EXPECT_EQ(lock.fpctl({"get-id-num"}).out, "enrolled: 1\n");
  EXPECT_EQ(lock.fpctl({"empty-id"}).exit_code, 0);
  EXPECT_EQ(lock.fpctl({"get-id-list"}).out, "ids: none\n");
}

// The factory test answers once at its end; its stages come as debug-print frames meanwhile.
// Without a finger the lock ends the search at its time limit and says so; touches work after it.
TEST(FpctlLocksim, SearchEndsAtItsTimeLimit) {
  Lock lock("awake.lsim");
  auto timed = lock.fpctl({"config-match", "1", "1"});
  EXPECT_EQ(timed.exit_code, 1) << why(timed);
  EXPECT_EQ(timed.out, "place a finger (1 s)\n");
  EXPECT_NE(timed.err.find("PS_TIMEOUT"), std::string::npos) << why(timed);
  EXPECT_EQ(lock.fpctl({"handshake"}).exit_code, 0);
  EXPECT_NE(lock.trace().find("match timeout"), std::string::npos);
}

TEST(FpctlLocksim, FactoryTestWithItsDebugText) {
  Lock lock("awake.lsim");
  EXPECT_EQ(lock.fpctl({"debug-print-en", "1"}).exit_code, 0);
  auto test = lock.fpctl({"factory-test"});
  EXPECT_EQ(test.exit_code, 0) << why(test);
  EXPECT_NE(test.out.find("debug: Data_Calibration pass\n"), std::string::npos) << why(test);
  EXPECT_NE(test.out.find("debug: TestMode pass\nfactory test passed\n"), std::string::npos) << why(test);
}

// The dump starts at 0x08025000, where the burn-time area and the parameter record lie.
TEST(FpctlLocksim, FlashDumpMatchesTheLocksFlash) {
  Lock lock("awake.lsim");
  const auto file = lock.scratch("dump.bin");
  auto dump = lock.fpctl({"debug-read-all-flash", file.string(), "1000"});
  EXPECT_EQ(dump.exit_code, 0) << why(dump);
  EXPECT_EQ(dump.out, "flash dump: 1000 of 897024 bytes (raw binary) in " + file.string() + "\n");
  const auto got = flasher_test::read_bytes(file);
  const auto flash = flasher_test::read_bytes(lock.flash_file());
  ASSERT_EQ(got.size(), 1000u);
  ASSERT_GE(flash.size(), 0x25000u + 1000u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), flash.begin() + 0x25000));
  // The parameter record the lock stored at its first start is part of it.
  EXPECT_NE(std::count(got.begin() + 0x200, got.begin() + 0x238, uint8_t{0xFF}), 0x38);
  // The lock answers again once the dump is over.
  EXPECT_EQ(lock.fpctl({"handshake"}).exit_code, 0);

  // The smallest packets (29 data bytes) and a faster line give the same bytes.
  EXPECT_EQ(lock.fpctl({"set-sys-para", "packlen", "0"}).exit_code, 0);
  auto fast = lock.fpctl({"set-sys-para", "baudrate", "12"});
  EXPECT_EQ(fast.exit_code, 0) << why(fast);
  EXPECT_EQ(fast.out, "PS_OK\nthe lock now runs at 115200 bit/s\n");
  auto sys = lock.fpctl({"--baud", "115200", "get-sys-para"});
  EXPECT_NE(sys.out.find("packet size: 0 (32 bytes)\nbaud: 12 (115200 bit/s)\n"), std::string::npos) << why(sys);
  auto small = lock.fpctl({"--baud", "115200", "debug-read-all-flash", file.string(), "100"});
  EXPECT_EQ(small.exit_code, 0) << why(small);
  const auto again = flasher_test::read_bytes(file);
  ASSERT_EQ(again.size(), 100u);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), flash.begin() + 0x25000));

  auto reg = lock.fpctl({"--baud", "115200", "set-sys-para", "9", "1"});
  EXPECT_EQ(reg.exit_code, 1);
  EXPECT_NE(reg.err.find("PS_INVALID_REG"), std::string::npos) << why(reg);
}

TEST(FpctlLocksim, DebugTextConfigurationAndRawFrames) {
  Lock lock("awake.lsim");
  EXPECT_EQ(lock.fpctl({"debug-print-en", "1"}).exit_code, 0);
  auto button = lock.fpctl({"debug-test-button3"});
  EXPECT_EQ(button.exit_code, 0) << why(button);
  EXPECT_NE(button.out.find("] ---> FID 0\n"), std::string::npos) << why(button);
  EXPECT_NE(button.out.find("] ---> amount 0\n"), std::string::npos) << why(button);

  auto write = lock.fpctl({"write-board-cfg", "wait=0x1234", "light=3"});
  EXPECT_EQ(write.exit_code, 0) << why(write);
  auto read = lock.fpctl({"read-board-cfg"});
  EXPECT_EQ(read.exit_code, 0) << why(read);
  EXPECT_NE(read.out.find("\nwait: 4660\n"), std::string::npos) << why(read);
  EXPECT_NE(read.out.find("\nlight: 3\n"), std::string::npos) << why(read);

  // A whole frame as given, to address 0; the reply carries the lock's own address.
  auto raw = lock.fpctl({"raw", "ef01000000000100022313"});
  EXPECT_EQ(raw.exit_code, 0) << why(raw);
  EXPECT_NE(raw.out.find("frame 0xFFFFFFFF pid 0x07: 2300 (HAND_SHAKE PS_OK)"), std::string::npos) << why(raw);
  // A frame with the reply's identifier is refused by the lock's parser.
  auto pid7 = lock.fpctl({"raw", "ef01ffffffff070003230066"});
  EXPECT_EQ(pid7.exit_code, 1) << why(pid7);
  EXPECT_NE(pid7.err.find("PS_PID_ERR (0x29)"), std::string::npos) << why(pid7);
}

// The stand-in engine keeps no images and takes no downloaded blocks: the lock says so by name.
TEST(FpctlLocksim, TransfersTheEngineCannotServeAreRefused) {
  Lock lock("awake.lsim");
  auto up = lock.fpctl({"upload-image", "1", lock.scratch("image.bin").string()});
  EXPECT_EQ(up.exit_code, 1) << why(up);
  EXPECT_NE(up.err.find("PS_UP_IMG_ERR"), std::string::npos) << why(up);
  flasher_test::write_bytes(lock.scratch("block.bin"), flasher_test::random_bytes(700, 3));
  auto down = lock.fpctl({"down-image", lock.scratch("block.bin").string()});
  EXPECT_EQ(down.exit_code, 1) << why(down);
  EXPECT_NE(down.err.find("PS_PARAM_ERROR"), std::string::npos) << why(down);
}

// Without USB power the lock sleeps; fpctl's wake byte must bring it back for the frame.
TEST(FpctlLocksim, SleepingLockIsWokenForTheCommand) {
  Lock lock;
  // It stays awake for half a minute after the last frame (the probe in Lock's constructor).
  for (int i = 0; i < 1800 && lock.trace().find(" sleep\n") == std::string::npos; i++) std::this_thread::sleep_for(50ms);
  ASSERT_NE(lock.trace().find(" sleep\n"), std::string::npos) << "the lock never went to sleep";
  auto hs = lock.fpctl({"handshake"});
  EXPECT_EQ(hs.exit_code, 0) << why(hs) << "\n" << lock.trace();
}

}  // namespace
