// The chip on a pseudo-terminal: framing of the byte stream, client reconnects, faults, pace.
#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

#include "chip_port.h"
#include "raw_line.h"

using namespace bootsim;
using bootsim_test::RawLine;

namespace {

class ChipOnPty : public ::testing::Test {
 protected:
  void start(PortOptions options = {}) {
    master_ = open_chip_pty(&path_);
    ASSERT_GE(master_, 0);
    port_ = std::make_unique<ChipPort>(chip_, master_, std::move(options));
    thread_ = std::thread([this] { port_->serve(); });
    ASSERT_TRUE(line_.open(path_));
  }
  void TearDown() override {
    line_.close();
    if (port_) port_->stop();
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
  }
  static std::vector<uint8_t> frame(uint8_t code, uint8_t p1, uint8_t p2, uint16_t len, std::vector<uint8_t> payload = {}) {
    return RawLine::frame(code, p1, p2, len, payload);
  }

  ChipMemory memory_;
  BootChip chip_{memory_};
  std::string path_;
  int master_ = -1;
  RawLine line_;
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
  EXPECT_EQ(line_.exchange(noisy, &data), BL_GET_INFO);
  EXPECT_EQ(data.size(), 36u);

  ASSERT_TRUE(line_.authenticate());
  EXPECT_EQ(line_.exchange(frame(BL_SET_WINDOW, 0x08, 0x00, 4)), BL_SET_WINDOW);
  // A last program frame announcing 8 bytes and carrying 5 is taken once the line goes quiet.
  EXPECT_EQ(line_.exchange(frame(BL_PROGRAM, 0x01, 0x00, 8, {1, 2, 3, 4, 5})), BL_PROGRAM);
  EXPECT_EQ(memory_.flash()[0x104], 5);
  // A payload that stops short of a write's LEN is a length error, and nothing is written.
  EXPECT_EQ(line_.exchange(frame(BL_WRITE, 0x02, 0x00, 8, {1, 2, 3, 4, 5})), BL_STATUS_BAD_LENGTH);
  EXPECT_EQ(memory_.flash()[0x200], kErased);
  // The frame after it is read from its own start.
  EXPECT_EQ(line_.exchange(frame(BL_READ, 0x01, 0x00, 8), &data), BL_READ);
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}));
}

TEST_F(ChipOnPty, ClosingThePortEndsTheAuthentication) {
  start();
  ASSERT_TRUE(line_.authenticate());
  EXPECT_EQ(line_.exchange(frame(BL_SET_WINDOW, 0x08, 0x00, 4)), BL_SET_WINDOW);
  EXPECT_EQ(line_.exchange(frame(BL_READ, 0, 0, 4)), BL_READ);
  unsigned before = port_->hangups();
  line_.close();
  // Let the chip see the hang-up, then come back as a new client.
  for (int i = 0; i < 400 && port_->hangups() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(port_->hangups(), before);
  ASSERT_TRUE(line_.open(path_));
  EXPECT_EQ(line_.exchange(frame(BL_READ, 0, 0, 4)), BL_STATUS_DENIED);
  // The key block written before stays, and the window too.
  EXPECT_TRUE(key_present(memory_.key_block()));
  EXPECT_EQ(chip_.window(), kFlashBase);
}

TEST_F(ChipOnPty, FaultsOnAnswers) {
  std::string error;
  PortOptions options;
  options.faults = *FaultPlan::parse("corrupt:c14:4,withhold:c14#2:2", &error);
  start(std::move(options));
  line_.put(frame(BL_GET_INFO, 0, 0, 36));
  std::vector<uint8_t> a = line_.get(40);
  ASSERT_EQ(a.size(), 40u);
  EXPECT_EQ(a[4], 'V' ^ 0xFF);
  line_.put(frame(BL_GET_INFO, 0, 0, 36));
  EXPECT_EQ(line_.get(40, 300).size(), 2u);
  line_.put(frame(BL_GET_INFO, 0, 0, 36));
  EXPECT_EQ(line_.get(40).size(), 40u);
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
