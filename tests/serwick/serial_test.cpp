// The serial port on pseudo-terminals: exclusive open, error codes, line settings as the peer
// sees them, purging and the read timeout.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "serial_port.h"

using serwick::serial_line;
using serwick::serial_port;

namespace {

struct pty_pair {
  int master = -1;
  int slave = -1;
  std::string path;
  pty_pair() {
    char name[256];
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
  }
  ~pty_pair() {
    if (master >= 0) close(master);
    close(slave);
  }
  // Everything the library sent so far.
  std::string drain() const {
    std::string out;
    char buffer[256];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  void send(const std::string& text) const { ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
};

constexpr serial_line line_8n1{115200, 0, 1, 8};

// A port opened 8N1 on a fresh pseudo-terminal, closed after the test.
class OpenPort : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(serwick::serial_open(pty.path.c_str(), line_8n1, &port), 0u); }
  void TearDown() override { serwick::serial_close(port); }

  pty_pair pty;
  serial_port* port = nullptr;
};

}  // namespace

TEST(SerialPort, OpenErrors) {
  serial_port* port = nullptr;
  EXPECT_EQ(serwick::serial_open("/dev/serwick-missing", line_8n1, &port), 2u);
  EXPECT_EQ(port, nullptr);

  pty_pair pty;
  serial_port* first = nullptr;
  ASSERT_EQ(serwick::serial_open(pty.path.c_str(), line_8n1, &first), 0u);
  EXPECT_EQ(serwick::serial_open(pty.path.c_str(), line_8n1, &port), 5u);
  EXPECT_EQ(port, nullptr);
  serwick::serial_close(first);

  // Unsupported line settings are the system's invalid-parameter code; not a terminal is 1.
  EXPECT_EQ(serwick::serial_open(pty.path.c_str(), serial_line{14401, 0, 1, 8}, &port), 87u);
  EXPECT_EQ(serwick::serial_open(pty.path.c_str(), serial_line{9600, 0, 1, 9}, &port), 87u);
  EXPECT_EQ(serwick::serial_open("/dev/null", line_8n1, &port), 1u);
  EXPECT_EQ(port, nullptr);
}

TEST(SerialPort, LineSettingsSeenFromThePeer) {
  struct line_case {
    serial_line line;
    speed_t speed;
    bool two_stop;
    bool parity, odd;
  };
  const line_case cases[] = {
      {{9600, 0, 1, 8}, B9600, false, false, false},   {{115200, 2, 2, 7}, B115200, true, true, false},
      {{57600, 1, 0, 6}, B57600, true, true, true},    {{19200, 0, 3, 8}, B19200, true, false, false},
  };
  pty_pair pty;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.baud_rate);
    serial_port* port = nullptr;
    ASSERT_EQ(serwick::serial_open(pty.path.c_str(), c.line, &port), 0u);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);  // a pty master reports its slave's settings
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    // A Linux pty keeps CS8 and no parity bit whatever is asked; the rest of the line state
    // is kept as set.
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity);
    // Binary: no line editing, echo, translation or software flow control.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    serwick::serial_close(port);
  }
}

TEST_F(OpenPort, BinaryBytesPassUnchanged) {
  const uint8_t frame[] = {0x53, 0x11, 0x13, 0x0D, 0x0A, 0x03, 0x7F, 0xFF};
  ASSERT_EQ(serwick::serial_write(port, frame, sizeof frame), sizeof frame);
  EXPECT_EQ(pty.drain(), std::string(reinterpret_cast<const char*>(frame), sizeof frame));
  pty.send(std::string("\x73\x11\x0d\x03", 4));
  uint8_t in[4] = {};
  ASSERT_EQ(serwick::serial_read(port, in, 4), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 4), std::string("\x73\x11\x0d\x03", 4));
}

TEST_F(OpenPort, WriteDiscardsStaleReceivedBytes) {
  pty.send("stale answer");
  usleep(50000);
  const uint8_t frame[] = {0x53, 0x14, 0, 0, 0, 36};
  ASSERT_EQ(serwick::serial_write(port, frame, sizeof frame), sizeof frame);
  EXPECT_EQ(pty.drain().size(), sizeof frame);
  pty.send("fresh");
  uint8_t in[5] = {};
  ASSERT_EQ(serwick::serial_read(port, in, 5), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 5), "fresh");
}

TEST_F(OpenPort, ReadKeepsWhatWasWrittenForThePeer) {
  // The transmit purge before a read must not take back a frame that has been written.
  const uint8_t frame[] = {0x53, 0x10, 0, 0, 0, 3, 0, 0x0A, 0x36};
  ASSERT_EQ(serwick::serial_write(port, frame, sizeof frame), sizeof frame);
  pty.send("s");
  uint8_t in[1];
  ASSERT_EQ(serwick::serial_read(port, in, 1), 1u);
  EXPECT_EQ(pty.drain().size(), sizeof frame);
}

TEST(SerialPort, DeadlineIsTheBytesTimeOnTheLinePlusAMargin) {
  struct deadline_case {
    serial_line line;
    size_t count;
    uint64_t line_ms;
  };
  const deadline_case cases[] = {
      {{115200, 0, 1, 8}, 1000, 87},     // 10 bits a character: 86.8 ms, rounded up
      {{9600, 2, 2, 8}, 4, 5},           // 12 bits: 5 ms
      {{115200, 0, 1, 8}, 65540, 5690},  // the longest answer
      {{0, 0, 1, 8}, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(serwick::line_time_ms(c.line, c.count), c.line_ms);
    EXPECT_EQ(serwick::transfer_deadline_ms(c.line, c.count), c.line_ms + serwick::TRANSFER_MARGIN_MS);
  }
}

TEST_F(OpenPort, SilentLineTimesOutWith1460AfterTheDeadline) {
  // 1000 bytes at 115200 bit/s take 87 ms on the line; the read waits that and the margin, not a
  // per-byte timeout (which would wait for ages). The lower bound leaves the clocks' rounding room.
  uint8_t in[1000];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(serwick::serial_read(port, in, sizeof in), 0u);
  EXPECT_EQ(serwick::serial_last_error(), 1460u);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(2000));
  EXPECT_LT(waited, std::chrono::seconds(60));
}

TEST_F(OpenPort, ShortReadIsATimeout) {
  pty.send("ab");
  uint8_t in[8];
  EXPECT_EQ(serwick::serial_read(port, in, sizeof in), 2u);
  EXPECT_EQ(serwick::serial_last_error(), 1460u);
}

TEST_F(OpenPort, HangUpIsATransportErrorNotAWait) {
  // The far end goes away in the middle of a read, and is gone for the write after it.
  pty.send("abc");
  std::thread hang_up([&] {
    usleep(100000);
    close(pty.master);
    pty.master = -1;
  });
  uint8_t in[65536];
  timespec cpu0{}, cpu1{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  const size_t got = serwick::serial_read(port, in, sizeof in);
  const uint32_t code = serwick::serial_last_error();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  hang_up.join();
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(code, serwick::ERROR_CODE_IO_DEVICE);
  // Ended by the hang-up, not by the deadline (7.7 s), and without spinning on it.
  EXPECT_LT(double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9, 0.5);
  const uint8_t frame[] = {0x53, 0x14, 0, 0, 0, 36};
  EXPECT_EQ(serwick::serial_write(port, frame, sizeof frame), 0u);
  EXPECT_EQ(serwick::serial_last_error(), serwick::ERROR_CODE_IO_DEVICE);
  EXPECT_EQ(serwick::serial_read(port, in, 4), 0u);
  EXPECT_EQ(serwick::serial_last_error(), serwick::ERROR_CODE_IO_DEVICE);
}
