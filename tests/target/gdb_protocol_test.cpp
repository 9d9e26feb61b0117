// The GDB server's protocol as a client speaks it byte for byte, where gdb's batch mode cannot
// reach: Ctrl-C while the core runs, a fault's signal, the target description and memory map,
// the register packet's length, and kill ending locksim.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "gdb_batch.h"

namespace {

// A client of the remote protocol with acknowledgements (the server's default).
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& data) {
    unsigned sum = 0;
    for (unsigned char c : data) sum += c;
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    const std::string frame = "$" + data + tail;
    ASSERT_EQ(write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }
  void interrupt() { ASSERT_EQ(write(fd_, "\x03", 1), 1); }
  // The next packet's data, its checksum checked; empty after SECONDS without one.
  std::string reply(int seconds = 20) {
    for (;;) {
      const size_t start = buf_.find('$'), hash = buf_.find('#', start == std::string::npos ? 0 : start);
      if (start != std::string::npos && hash != std::string::npos && buf_.size() >= hash + 3) {
        const std::string data = buf_.substr(start + 1, hash - start - 1);
        unsigned sum = 0;
        for (unsigned char c : data) sum += c;
        EXPECT_EQ(std::stoul(buf_.substr(hash + 1, 2), nullptr, 16), sum & 0xFF) << data;
        buf_.erase(0, hash + 3);
        (void)!write(fd_, "+", 1);
        return data;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, seconds * 1000) <= 0) return {};
      char b[4096];
      const ssize_t n = read(fd_, b, sizeof b);
      if (n <= 0) return {};
      buf_.append(b, static_cast<size_t>(n));
    }
  }
  std::string ask(const std::string& packet) {
    send(packet);
    return reply();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

struct GdbProtocol : ::testing::Test {
  flasher_test::ScratchDir dir;
  std::string script(const std::string& text) {
    const std::string path = (dir / "run.lsim").string();
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(GdbProtocol, DescribesTheCoreInterruptsOnCtrlCAndKillEndsTheRun) {
  gdb_test::Served sim({LOCKSIM_PATH, "--target", LOCKFIRM_ELF, "--script", script("usb on\nwait 600\n"), "--gdb", "0"},
                       dir.path());
  ASSERT_GT(sim.port(), 0) << sim.err();
  Client c(sim.port());
  ASSERT_TRUE(c.connected());
  EXPECT_NE(c.ask("qSupported:multiprocess+").find("qXfer:features:read+"), std::string::npos);
  const std::string xml = c.ask("qXfer:features:read:target.xml:0,3fff");
  EXPECT_EQ(xml.substr(0, 1), "l");
  for (const char* part : {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.vfp", "name=\"d15\"", "name=\"fpscr\"",
                           "name=\"msp\"", "name=\"psp\"", "name=\"primask\"", "name=\"basepri\"", "name=\"faultmask\"",
                           "name=\"control\""})
    EXPECT_NE(xml.find(part), std::string::npos) << part;
  // A document read in parts: 'm' until the last.
  EXPECT_EQ(c.ask("qXfer:features:read:target.xml:0,10").substr(0, 1), "m");
  const std::string map = c.ask("qXfer:memory-map:read::0,3fff");
  EXPECT_NE(map.find("<memory type=\"flash\" start=\"0x8000000\" length=\"0x100000\"><property name=\"blocksize\">0x200"),
            std::string::npos)
      << map;
  EXPECT_NE(map.find("<memory type=\"ram\" start=\"0x20000000\""), std::string::npos) << map;
  EXPECT_NE(map.find("<memory type=\"ram\" start=\"0x40000000\""), std::string::npos) << map;

  EXPECT_EQ(c.ask("?"), "T05");
  // 16 core registers, xPSR, 16 doubles, FPSCR and six system registers, little-endian hex.
  const std::string regs = c.ask("g");
  EXPECT_EQ(regs.size(), 2u * (17 * 4 + 16 * 8 + 7 * 4));
  EXPECT_EQ(regs.substr(16 * 8, 8), "00000001") << "xPSR has the Thumb bit";
  EXPECT_EQ(c.ask("m40000000,4").substr(0, 1), "E") << "register windows are not read behind the model's back";
  EXPECT_EQ(c.ask("M20000100,4:78563412"), "OK");
  EXPECT_EQ(c.ask("m20000100,4"), "78563412");
  EXPECT_EQ(c.ask("P0=efbeadde"), "OK");
  EXPECT_EQ(c.ask("p0"), "efbeadde");
  EXPECT_EQ(c.ask("P0=00000000"), "OK");
  EXPECT_EQ(c.ask("p99"), "E01") << "no register 0x99";
  EXPECT_EQ(c.ask("Z2,20000100,0"), "E01") << "a watchpoint over nothing";
  EXPECT_EQ(c.ask("m20000100"), "E01") << "an address without a length";

  c.send("c");
  EXPECT_EQ(c.reply(1), "") << "the core runs until it is interrupted";
  c.interrupt();
  EXPECT_EQ(c.reply(), "T02");
  c.send("k");
  EXPECT_EQ(sim.wait(), 1) << sim.err();
  EXPECT_NE(sim.err().find("killed by the debugger"), std::string::npos) << sim.err();
}

TEST_F(GdbProtocol, AFaultStopsTheCoreWithItsSignalAfterItsTraceLine) {
  // The fault probe's case 4: a load from an unmapped address, a BusFault taken as HardFault.
  const std::string flash = (dir / "probe.flash").string();
  std::vector<uint8_t> bytes(16384, 0xFF);
  bytes[16380] = 4, bytes[16381] = bytes[16382] = bytes[16383] = 0;
  flasher_test::write_bytes(flash, bytes);
  gdb_test::Served sim({LOCKSIM_PATH, "--target", FAULT_PROBE_ELF, "--no-engine", "--flash", flash, "--script",
                        script("wait 0.01\n"), "--gdb", "0"},
                       dir.path());
  ASSERT_GT(sim.port(), 0) << sim.err();
  Client c(sim.port());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.ask("?"), "T05");
  EXPECT_EQ(c.ask("c"), "T0b") << "SIGSEGV for a bus error";
  EXPECT_NE(sim.out().find("fault core: BusFault"), std::string::npos) << sim.out();
  // At the handler's first instruction, in handler mode: IPSR is HardFault's 3.
  const std::string xpsr = c.ask("p10");
  EXPECT_EQ(xpsr.substr(0, 2), "03") << xpsr;
  c.send("c");
  // The script's end is the target's exit, with locksim's status: 3, a fault no expect matched.
  EXPECT_EQ(c.reply(), "W03");
  EXPECT_EQ(sim.wait(), 3) << sim.err();
}

}  // namespace

// A port it cannot serve is a start-up refusal (status 2), as for any other channel.
TEST_F(GdbProtocol, APortInUseIsRefusedAtStartUp) {
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const auto r = flasher_test::run({LOCKSIM_PATH, "--target", LOCKFIRM_ELF, "--script", script("wait 1\n"), "--gdb",
                                    std::to_string(ntohs(a.sin_port))});
  close(taken);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("locksim: --gdb: "), std::string::npos) << r.err;
}
