// Serial port on termios. The observable behaviour follows the Windows driver: the port is
// opened exclusively, received bytes not yet read are discarded before every write, and
// failures are reported as Windows system error codes. Every wait has a deadline.
#include "serial_port.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace serwick {

struct serial_port {
  int fd;
  bool pseudo_terminal;
  serial_line line;  // for the deadlines
};

namespace {

thread_local uint32_t last_error = 0;

// Windows codes for the errno values a serial device can produce.
uint32_t windows_code(int err) {
  switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return ERROR_CODE_FILE_NOT_FOUND;
    case ENOTDIR: return 3;  // ERROR_PATH_NOT_FOUND
    case EMFILE:
    case ENFILE: return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK: return ERROR_CODE_ACCESS_DENIED;
    case ENOMEM: return ERROR_CODE_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_CODE_INVALID_PARAMETER;
    case ENOTTY: return 1;   // ERROR_INVALID_FUNCTION: not a serial device
    case EIO: return ERROR_CODE_IO_DEVICE;
    case ETIMEDOUT: return ERROR_CODE_TIMEOUT;
    default: return 31;      // ERROR_GEN_FAILURE
  }
}

uint32_t fail_errno() {
  last_error = windows_code(errno);
  return last_error;
}

struct speed_entry {
  uint32_t baud;
  speed_t code;
};

constexpr speed_entry speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Unix98 pseudo-terminal slaves: their "transmit queue" is the peer's unread input.
bool is_pseudo_terminal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  return m >= 136 && m <= 143;
}

// Line state as the Windows library sets it: speed, character size, binary mode, stop bits,
// parity (checking on exactly when a parity is used). Hardware flow control keeps the driver's
// setting; software flow control and every character translation are off, since binary frames
// carry 0x11/0x13 and line-end bytes as data.
bool apply_line(int fd, const serial_line& line) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  speed_t speed = 0;
  bool found = false;
  for (const auto& s : speeds) {
    if (s.baud == line.baud_rate) {
      speed = s.code;
      found = true;
    }
  }
  tcflag_t size = 0;
  switch (line.data_bits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: found = false;
  }
  if (!found || line.parity > 4) {
    errno = EINVAL;
    return false;
  }
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  t.c_cflag |= CREAD | CLOCAL | size;
  if (line.stop_bits != 1) t.c_cflag |= CSTOPB;
  switch (line.parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (line.parity != 0) t.c_iflag |= INPCK;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
  if (tcsetattr(fd, TCSANOW, &t) == 0) return true;
  // A pseudo-terminal has no line: the kernel keeps it at CS8 without parity bit, and the C
  // library reports that as EINVAL although the rest was applied. Nothing is wrong there.
  termios now{};
  return errno == EINVAL && is_pseudo_terminal(fd) && tcgetattr(fd, &now) == 0 && cfgetospeed(&now) == speed &&
         (now.c_cflag & CSTOPB) == (t.c_cflag & CSTOPB);
}

using clock = std::chrono::steady_clock;

// Rounded up, so that a wait never ends before its deadline.
int ms_until(clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the port to become ready. False on timeout (errno ETIMEDOUT), on a hang-up
// (errno EIO) or on another error.
bool wait_ready(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = poll(&p, 1, timeout_ms);
    if (r > 0) {
      if (p.revents & events) return true;
      errno = EIO;  // hung up or failed, with nothing left to read
      return false;
    }
    if (r == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace

uint32_t serial_open(const char* port_name, const serial_line& line, serial_port** out) {
  auto* port = static_cast<serial_port*>(std::calloc(1, sizeof(serial_port)));
  if (port == nullptr) return last_error = ERROR_CODE_NOT_ENOUGH_MEMORY;
  // O_NONBLOCK so that opening does not wait for carrier; all I/O below polls with deadlines.
  port->fd = open(port_name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (port->fd < 0) {
    const uint32_t code = fail_errno();
    std::free(port);
    return code;
  }
  // No sharing: a second open of the same port, by this or another process, is refused. The
  // lock covers cooperating openers (and privileged ones, whom TIOCEXCL does not stop);
  // TIOCEXCL refuses everyone else while the port is open.
  bool ok = flock(port->fd, LOCK_EX | LOCK_NB) == 0 && ioctl(port->fd, TIOCEXCL) == 0 && apply_line(port->fd, line) &&
            tcflush(port->fd, TCIOFLUSH) == 0;
  if (!ok) {
    const uint32_t code = fail_errno();
    close(port->fd);
    std::free(port);
    return code;
  }
  port->pseudo_terminal = is_pseudo_terminal(port->fd);
  port->line = line;
  *out = port;
  return 0;
}

void serial_close(serial_port* port) {
  if (port == nullptr) return;
  if (port->fd >= 0) close(port->fd);
  std::free(port);
}

namespace {

// Moves up to COUNT bytes with IO (a read or a write on the port) before DEADLINE, polling for
// EVENTS while the port has nothing for it. Returns the bytes moved and sets last_error when
// that is fewer than COUNT: the timeout code, or why the system refused. A port that polls
// ready and then moves nothing has hung up or reached its end: waiting on would spin.
template <class Io>
size_t move_bytes(int fd, Io io, size_t count, short events, clock::time_point deadline) {
  size_t done = 0;
  bool ready = false;
  while (done < count) {
    const ssize_t n = io(done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      ready = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing there yet (a raw terminal with no minimum count reads 0 rather than EAGAIN).
    if (n < 0 && errno != EAGAIN) {
      fail_errno();
      return done;
    }
    if (n == 0 && ready) {
      last_error = ERROR_CODE_IO_DEVICE;
      return done;
    }
    if (!wait_ready(fd, events, ms_until(deadline))) {
      fail_errno();
      return done;
    }
    ready = true;
  }
  return done;
}

clock::time_point deadline_for(const serial_port* port, size_t count) {
  return clock::now() + std::chrono::milliseconds(transfer_deadline_ms(port->line, count));
}

}  // namespace

size_t serial_write(serial_port* port, const uint8_t* bytes, size_t count) {
  tcflush(port->fd, TCIFLUSH);
  const auto deadline = deadline_for(port, count);
  const size_t done = move_bytes(
      port->fd, [&](size_t at) { return write(port->fd, bytes + at, count - at); }, count, POLLOUT, deadline);
  if (done < count) return done;
  // A synchronous write ends when the bytes have left; wait for the driver's queue to drain so
  // that the transmit purge before the next read has nothing left to throw away.
  int queued = 0;
  while (ioctl(port->fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
    if (ms_until(deadline) == 0) {
      last_error = ERROR_CODE_TIMEOUT;
      return 0;
    }
    usleep(50);  // short polls: this wait sits inside every frame of a download
  }
  return done;
}

size_t serial_read(serial_port* port, uint8_t* buffer, size_t count) {
  // On a pseudo-terminal an output flush would discard what the peer has not read yet of the
  // frame just written; writes have drained before returning, so there is nothing to purge.
  if (!port->pseudo_terminal) tcflush(port->fd, TCOFLUSH);
  return move_bytes(
      port->fd, [&](size_t at) { return read(port->fd, buffer + at, count - at); }, count, POLLIN,
      deadline_for(port, count));
}

uint32_t serial_last_error() { return last_error; }

}  // namespace serwick
