// The chip on a pseudo-terminal: framing of the byte stream, client reconnects, faults, pace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "chip_port.h"
#include "test_key.h"

using namespace bootsim;

namespace {

class ChipOnPty : public ::testing::Test {
 protected:
  void start(PortOptions options = {}) {
    master_ = open_chip_pty(&path_);
    ASSERT_GE(master_, 0);
    port_ = std::make_unique<ChipPort>(chip_, master_, std::move(options));
    thread_ = std::thread([this] { port_->serve(); });
    connect();
  }
  void TearDown() override {
    if (client_ >= 0) ::close(client_);
    if (port_) port_->stop();
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
  }
  void connect() {
    if (client_ >= 0) ::close(client_);
    client_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(client_, 0);
    termios t{};
    tcgetattr(client_, &t);
    cfmakeraw(&t);
    tcsetattr(client_, TCSANOW, &t);
  }
  void put(const std::vector<uint8_t>& bytes) { ASSERT_EQ(::write(client_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Reads up to n bytes, giving up after a quiet spell of quiet_ms.
  std::vector<uint8_t> get(size_t n, int quiet_ms = 2000) {
    std::vector<uint8_t> out;
    while (out.size() < n) {
      pollfd p{client_, POLLIN, 0};
      if (::poll(&p, 1, quiet_ms) <= 0) break;
      uint8_t buf[1024];
      ssize_t got = ::read(client_, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  static std::vector<uint8_t> frame(uint8_t code, uint8_t p1, uint8_t p2, uint16_t len, std::vector<uint8_t> payload = {}) {
    std::vector<uint8_t> f{kRequestStart, code, p1, p2, uint8_t(len >> 8), uint8_t(len)};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
  }
  // Answer status of one exchange, after reading the answer's announced data.
  uint8_t status_of(const std::vector<uint8_t>& request, std::vector<uint8_t>* data = nullptr) {
    put(request);
    std::vector<uint8_t> head = get(kAnswerHeader);
    EXPECT_EQ(head.size(), kAnswerHeader);
    if (head.size() < kAnswerHeader) return 0xFF;
    EXPECT_EQ(head[0], kAnswerStart);
    std::vector<uint8_t> d = get(size_t(head[2]) << 8 | head[3]);
    if (data != nullptr) *data = d;
    return head[1];
  }
  void authenticate() {
    const auto& key = bootsim_test::test_key(0);
    std::vector<uint8_t> challenge;
    ASSERT_EQ(status_of(frame(BL_GET_CHALLENGE, 1, 0, 256), &challenge), BL_GET_CHALLENGE);
    ASSERT_EQ(status_of(frame(BL_SEND_RESPONSE, 0, 0, 256, key.sign(challenge))), BL_SEND_RESPONSE);
    ASSERT_EQ(status_of(frame(BL_WRITE_KEY_BLOCK, 0, 0, 512, key.key_block())), BL_WRITE_KEY_BLOCK);
    ASSERT_EQ(status_of(frame(BL_AUTH_CONFIRM, 0, 0, 0)), BL_AUTH_CONFIRM);
  }

  ChipMemory memory_;
  BootChip chip_{memory_};
  std::string path_;
  int master_ = -1;
  int client_ = -1;
  std::unique_ptr<ChipPort> port_;
  std::thread thread_;
};

TEST_F(ChipOnPty, FramesFromTheByteStream) {
  start();
  // Noise before a start byte is skipped.
  std::vector<uint8_t> noisy{0x00, 0xFF, 0x11};
  auto info = frame(BL_GET_INFO, 0, 0, 36);
  noisy.insert(noisy.end(), info.begin(), info.end());
  std::vector<uint8_t> data;
  EXPECT_EQ(status_of(noisy, &data), BL_GET_INFO);
  EXPECT_EQ(data.size(), 36u);

  authenticate();
  std::vector<uint8_t> window;
  EXPECT_EQ(status_of(frame(BL_SET_WINDOW, 0x08, 0x00, 4), &window), BL_SET_WINDOW);
  // A last program frame announcing 8 bytes and carrying 5 is taken once the line goes quiet.
  EXPECT_EQ(status_of(frame(BL_PROGRAM, 0x01, 0x00, 8, {1, 2, 3, 4, 5})), BL_PROGRAM);
  EXPECT_EQ(memory_.flash()[0x104], 5);
  // A payload that stops short of a write's LEN is a length error, and nothing is written.
  EXPECT_EQ(status_of(frame(BL_WRITE, 0x02, 0x00, 8, {1, 2, 3, 4, 5})), BL_STATUS_BAD_LENGTH);
  EXPECT_EQ(memory_.flash()[0x200], kErased);
  // The frame after it is read from its own start.
  EXPECT_EQ(status_of(frame(BL_READ, 0x01, 0x00, 8), &data), BL_READ);
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}));
}

TEST_F(ChipOnPty, ClosingThePortEndsTheAuthentication) {
  start();
  authenticate();
  EXPECT_EQ(status_of(frame(BL_SET_WINDOW, 0x08, 0x00, 4)), BL_SET_WINDOW);
  EXPECT_EQ(status_of(frame(BL_READ, 0, 0, 4)), BL_READ);
  unsigned before = port_->hangups();
  ::close(client_);
  client_ = -1;
  // Let the chip see the hang-up, then come back as a new client.
  for (int i = 0; i < 400 && port_->hangups() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(port_->hangups(), before);
  connect();
  EXPECT_EQ(status_of(frame(BL_READ, 0, 0, 4)), BL_STATUS_DENIED);
  // The key block written before stays.
  EXPECT_TRUE(key_present(memory_.key_block()));
}

TEST_F(ChipOnPty, FaultsOnAnswers) {
  std::string error;
  PortOptions options;
  options.faults = *FaultPlan::parse("corrupt:c14:4,withhold:c14#2:2", &error);
  start(std::move(options));
  put(frame(BL_GET_INFO, 0, 0, 36));
  std::vector<uint8_t> a = get(40);
  ASSERT_EQ(a.size(), 40u);
  EXPECT_EQ(a[4], 'V' ^ 0xFF);
  put(frame(BL_GET_INFO, 0, 0, 36));
  EXPECT_EQ(get(40, 300).size(), 2u);
  put(frame(BL_GET_INFO, 0, 0, 36));
  EXPECT_EQ(get(40).size(), 40u);
}

TEST(ByteTime, StartDataParityStopBits) {
  termios t{};
  cfmakeraw(&t);
  cfsetospeed(&t, B115200);
  EXPECT_EQ(byte_time(t, 0).count(), 10 * 1'000'000'000ll / 115200);
  t.c_cflag |= CSTOPB;
  EXPECT_EQ(byte_time(t, 0).count(), 11 * 1'000'000'000ll / 115200);
  t.c_cflag |= PARENB;
  t.c_cflag = (t.c_cflag & ~CSIZE) | CS7;
  EXPECT_EQ(byte_time(t, 0).count(), 11 * 1'000'000'000ll / 115200);
  // The chip's own speed after BL_SET_BAUD wins over the port's.
  EXPECT_EQ(byte_time(t, 9600).count(), 11 * 1'000'000'000ll / 9600);
  cfsetospeed(&t, B0);
  EXPECT_EQ(byte_time(t, 0).count(), 0);
}

}  // namespace
