// locksim as the phone side sees it: a client of --ble-socket talks ATT to the lock in real time
// and pairs, and --ble-capture holds that session for a btsnoop reader afterwards.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "btsnoop_reader.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string hex(const Bytes& b) {
  std::string s;
  char d[3];
  for (uint8_t v : b) std::snprintf(d, sizeof d, "%02x", v), s += d;
  return s;
}

class LocksimSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ble-locksim-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // The run ends when the client leaves, not at a fixed time: on a loaded machine the client may
    // come late, and a lock that had already finished its script would leave the session half done.
    std::ofstream(dir_ / "run.lsim") << "expect \"ble-disconnect\" within 60\n";
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  void start() {
    const std::string script = (dir_ / "run.lsim").string(), sock = (dir_ / "lock.sock").string(),
                      capture = (dir_ / "session.btsnoop").string(), out = (dir_ / "trace.txt").string();
    pid_ = fork();
    if (pid_ == 0) {
      std::freopen(out.c_str(), "w", stdout);
      execl(LOCKSIM, LOCKSIM, "--script", script.c_str(), "--ble-socket", sock.c_str(), "--ble-capture",
            capture.c_str(), "--only", "ble", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && !fs::exists(sock); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    sock.copy(a.sun_path, sizeof a.sun_path - 1);
    ASSERT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  }
  std::string exchange(const Bytes& packet) {
    EXPECT_EQ(send(fd_, packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
    return next();
  }
  std::string next() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return "(nothing)";
    uint8_t buf[512];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? hex(Bytes(buf, buf + n)) : "(closed)";
  }
  int finish() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

TEST_F(LocksimSocket, ClientReadsWritesPairsAndTheCaptureHoldsIt) {
  start();
  EXPECT_EQ(exchange({0x0a, 0x04, 0x00}), "0b6c756d6572616b");
  EXPECT_EQ(exchange({0xf0}).substr(0, 16), "f000020000eeffc0") << "bonded: the identity and key follow";
  // A host handshake written with a write request: the write response, then the reply.
  EXPECT_EQ(exchange({0x12, 0x15, 0x00, 0xef, 0x01, 0, 0, 0, 0, 0x01, 0x00, 0x02, 0x23, 0x13}), "13");
  EXPECT_EQ(next(), "1b1200ef01ffffffff070003230066");
  close(fd_);
  fd_ = -1;
  ASSERT_EQ(finish(), 0);

  snoop::Capture cap;
  std::string error;
  ASSERT_TRUE(snoop::read((dir_ / "session.btsnoop").string(), &cap, &error)) << error;
  ASSERT_EQ(cap.datalink, 1002u);
  std::vector<std::string> seen;
  for (const auto& r : cap.records) {
    const Bytes pdu = snoop::att_pdu(r);
    if (!pdu.empty())
      seen.push_back((r.flags & 1 ? "rx " : "tx ") + hex(pdu));
    else
      seen.push_back("event " + hex(r.packet));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "event 043e13010040000100020000eeffc018000000f40100",  // LE Connection Complete
                      "rx 0a0400", "tx 0b6c756d6572616b",
                      "event 04080400400001",  // Encryption Change: on
                      "rx 121500ef01000000000100022313", "tx 13", "tx 1b1200ef01ffffffff070003230066",
                      "event 04050400400013",  // Disconnection Complete: the client went
                  }));
}

}  // namespace
