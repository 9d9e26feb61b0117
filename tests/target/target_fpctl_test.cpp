// fpctl against the emulated chip, both real processes, over the pseudo-terminal that carries
// the chip's host UART in real time: the same answers as the host build gives.
#include <gtest/gtest.h>

#include <thread>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;

std::string why(const flasher_test::RunResult& r) { return "out: " + r.out + "\nerr: " + r.err; }

TEST(TargetFpctl, HandshakeParametersAddressingAndIdList) {
  flasher_test::ScratchDir dir;
  flasher_test::Background lock({LOCKSIM_PATH, "--target", LOCKFIRM_ELF, "--uart-pty", "--realtime", "--flash",
                                 (dir / "lock.flash").string(), "--script", AWAKE_SCRIPT},
                                dir / "locksim");
  const std::string pty = lock.first_line();
  ASSERT_FALSE(pty.empty()) << lock.output();
  for (int i = 0; i < 200 && lock.output().find("BSP_initialize") == std::string::npos; i++)
    std::this_thread::sleep_for(50ms);
  auto fpctl = [&pty](std::vector<std::string> args) {
    // Generous: under the sanitizers on a loaded machine the emulated chip may lag the wall clock.
    std::vector<std::string> argv{FPCTL_PATH, "--port", pty, "--timeout", "10"};
    argv.insert(argv.end(), args.begin(), args.end());
    return flasher_test::run(argv);
  };

  auto hs = fpctl({"hand-shake"});
  EXPECT_EQ(hs.exit_code, 0) << why(hs) << lock.output();
  EXPECT_EQ(hs.out, "PS_OK\n");

  auto other = fpctl({"--address", "0x12345678", "handshake"});
  EXPECT_EQ(other.exit_code, 1) << why(other);
  EXPECT_NE(other.err.find("PS_DEVICE_ADDR_ERR (0x20)"), std::string::npos) << why(other);

  auto sys = fpctl({"get-sys-para"});
  EXPECT_EQ(sys.exit_code, 0) << why(sys);
  EXPECT_NE(sys.out.find("version: 1.8.1.1.1.2.0.1\n"), std::string::npos) << why(sys);
  EXPECT_NE(sys.out.find("baud: 6 (57600 bit/s)\n"), std::string::npos) << why(sys);

  auto none = fpctl({"get-id-list", "0"});
  EXPECT_EQ(none.exit_code, 0) << why(none);
  EXPECT_EQ(none.out, "ids: none\n");

  auto unknown = fpctl({"get-random"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("PS_COMMAND_ERR"), std::string::npos) << why(unknown);
}

}  // namespace
