/*
 * Moves bytes over file descriptors and sets up a serial device for that use. open_serial() finds
 * the speed, opens the device in raw mode and hands the descriptor to an FdLine that owns it. From
 * then on, write() sends everything or fails, and read() tells a quiet line (0) from a lost one
 * (-1).
 */
#include "serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fpctl {
namespace {

struct Rate {
  unsigned baud;
  speed_t code;
};

// termios takes these B constants and not plain numbers, so a rate without a row is refused.
constexpr Rate kRates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {921600, B921600},
};

}  // namespace

bool supported_baud(unsigned baud) {
  for (const auto& r : kRates)
    if (r.baud == baud) return true;
  return false;
}

FdLine::FdLine(int read_fd, int write_fd, bool owned) : read_fd_(read_fd), write_fd_(write_fd), owned_(owned) {}

FdLine::~FdLine() {
  if (!owned_) return;
  close(read_fd_);
  // One descriptor may serve both directions, as open_serial() sets it up, and must be closed only
  // once.
  if (write_fd_ != read_fd_) close(write_fd_);
}

bool FdLine::write(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // The system may take only part: if 60 of 100 bytes go, the next round starts at byte 60.
    // After a failure, some bytes may already be out.
    const ssize_t n = ::write(write_fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

long FdLine::read(uint8_t* buf, size_t max, int timeout_ms) {
  pollfd p{read_fd_, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (r == 0) return 0;
  const ssize_t n = ::read(read_fd_, buf, max);
  if (n > 0) return n;
  // Nothing to read after all counts as quiet, so the caller can try again within its own
  // deadline.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  return -1;  // end of file or a hang-up
}

std::unique_ptr<Line> open_serial(const std::string& path, unsigned baud, std::string* error) {
  // Zero marks "not found"; it is the value of B0, which the table leaves out.
  speed_t speed = 0;
  for (const auto& r : kRates)
    if (r.baud == baud) speed = r.code;
  if (speed == 0) {
    *error = "unsupported baud rate " + std::to_string(baud);
    return nullptr;
  }
  // O_NOCTTY keeps the device from becoming the program's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    *error = path + ": not a serial line: " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  // Raw mode stops the terminal layer from echoing or translating bytes, which would corrupt
  // binary frames.
  cfmakeraw(&t);
  // CLOCAL ignores the modem control lines and CREAD enables the receiver.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    *error = path + ": cannot set up the line: " + std::strerror(errno);
    // Close only after the message is built, because close() may change errno.
    close(fd);
    return nullptr;
  }
  tcflush(fd, TCIFLUSH);  // what the lock said before we came is not an answer to us
  return std::make_unique<FdLine>(fd, fd, true);
}

}  // namespace fpctl
