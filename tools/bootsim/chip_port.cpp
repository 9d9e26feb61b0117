#include "chip_port.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "boot_status.h"
#include "chip_boot.h"

namespace bootsim {

namespace {

constexpr size_t kPaceChunk = 16;  // bytes handed to the line per paced write

constexpr std::chrono::milliseconds kReconnectPoll{10};

uint32_t speed_of(speed_t s) {
  switch (s) {
    case B50: return 50;
    case B75: return 75;
    case B110: return 110;
    case B134: return 134;
    case B150: return 150;
    case B200: return 200;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B1800: return 1800;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 0;
  }
}

uint32_t data_bits(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
  }
}

}  // namespace

std::chrono::nanoseconds byte_time(const termios& settings, uint32_t rate) {
  if (rate == 0) rate = speed_of(cfgetospeed(&settings));
  if (rate == 0) return std::chrono::nanoseconds(0);
  uint32_t bits = 1 + data_bits(settings.c_cflag) + ((settings.c_cflag & PARENB) ? 1 : 0) +
                  ((settings.c_cflag & CSTOPB) ? 2 : 1);
  return std::chrono::nanoseconds(uint64_t(bits) * 1'000'000'000ull / rate);
}

int open_chip_pty(std::string* slave_path) {
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return -1;
  const char* name = (grantpt(m) == 0 && unlockpt(m) == 0) ? ptsname(m) : nullptr;
  if (name == nullptr) {
    ::close(m);
    return -1;
  }
  *slave_path = name;
  // Raw from the start, so that nothing the chip sends is echoed or translated before a
  // client sets the line up; the settings stay with the terminal across opens.
  int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s >= 0) {
    termios t{};
    if (tcgetattr(s, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(s, TCSANOW, &t);
    }
    ::close(s);
  }
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  return m;
}

ChipPort::ChipPort(BootChip& chip, int master_fd, PortOptions options)
    : chip_(chip), master_(master_fd), options_(std::move(options)), boot_word_(chip.boot_word()) {
  if (pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

ChipPort::~ChipPort() {
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void ChipPort::stop() {
  char c = 0;
  [[maybe_unused]] ssize_t n = ::write(stop_pipe_[1], &c, 1);
}

std::chrono::nanoseconds ChipPort::current_byte_time() const {
  if (!options_.line_rate) return std::chrono::nanoseconds(0);
  // On a pseudo-terminal the master reports the line settings the client gave the slave.
  termios t{};
  if (tcgetattr(master_, &t) != 0) return std::chrono::nanoseconds(0);
  return byte_time(t, chip_.line_rate());
}

ChipPort::Fill ChipPort::fill(size_t want, bool wait_for_ever) {
  while (input_.size() < want) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int timeout = wait_for_ever ? -1 : static_cast<int>(options_.payload_gap.count());
    int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (fds[1].revents != 0) return Fill::stopped;
    if (n == 0) return Fill::gap;
    if (fds[0].revents & POLLIN) {
      uint8_t buf[4096];
      ssize_t got = ::read(master_, buf, sizeof buf);
      if (got > 0) {
        Clock::time_point now = Clock::now();
        Clock::time_point start = std::max(now, rx_line_free_);
        rx_line_free_ = start + current_byte_time() * got;
        input_.insert(input_.end(), buf, buf + got);
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return Fill::hangup;  // EIO: the last client closed the slave
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) return Fill::hangup;
  }
  return Fill::filled;
}

// While no client holds the slave open the master reports a hang-up; wait for the next open.
ChipPort::Fill ChipPort::await_client() {
  chip_.end_session();
  input_.clear();
  ++hangups_;
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    ::poll(fds, 2, 0);
    if (fds[1].revents != 0) return Fill::stopped;
    if (!(fds[0].revents & POLLHUP)) return Fill::filled;
    pollfd s{stop_pipe_[0], POLLIN, 0};
    if (::poll(&s, 1, static_cast<int>(kReconnectPoll.count())) > 0) return Fill::stopped;
  }
}

void ChipPort::serve() {
  // Line pacing sleeps to the microsecond; the default timer slack would add 50 us per sleep.
  prctl(PR_SET_TIMERSLACK, 1000UL);
  for (;;) {
    Fill f = fill(1, true);
    if (f == Fill::filled) {
      // Bytes outside a frame (line noise, surplus payload) are skipped up to the next start.
      size_t start = 0;
      while (start < input_.size() && input_[start] != kRequestStart) ++start;
      input_.erase(input_.begin(), input_.begin() + start);
      if (input_.empty()) continue;
      f = fill(kRequestHeader, false);
    }
    Request r;
    size_t need = kRequestHeader;
    if (f == Fill::filled) {
      r.code = input_[1];
      r.p1 = input_[2];
      r.p2 = input_[3];
      r.len = static_cast<uint16_t>(input_[4] << 8 | input_[5]);
      if (sends_payload(r.code)) need += r.len;
      f = fill(need, false);
    }
    if (f == Fill::gap && input_.size() < kRequestHeader) {
      input_.clear();  // a broken header; wait for the next frame
      continue;
    }
    if (f == Fill::stopped) return;
    if (f == Fill::hangup) {
      if (await_client() == Fill::stopped) return;
      continue;
    }
    size_t take = std::min(need, input_.size());
    r.payload.assign(input_.begin() + kRequestHeader, input_.begin() + take);
    input_.erase(input_.begin(), input_.begin() + take);
    respond(r);
  }
}

void ChipPort::respond(const Request& request) {
  // The chip answers once the last byte has arrived over the line, at the speed it had while
  // receiving; BL_SET_BAUD's own answer still goes out at the old speed. The answer is worked
  // out at once and its bytes leave on the line's schedule, so a short answer costs one sleep.
  std::chrono::nanoseconds per_byte = current_byte_time();
  if (options_.on_request) options_.on_request(request);
  std::vector<uint8_t> answer = chip_.answer(request);
  const auto faults = options_.faults.apply(request.code, answer);
  report(request, answer, faults);
  if (!send(answer, per_byte, rx_line_free_)) input_.clear();
}

namespace {

std::string code_text(uint8_t code) {
  char t[40];
  const char* name = command_name(code);
  std::snprintf(t, sizeof t, "0x%02x %s", code, *name ? name : "(unknown command)");
  return t;
}

std::string status_text(const Request& request, const std::vector<uint8_t>& answer) {
  if (answer.size() < kAnswerHeader) return "a cut answer of " + std::to_string(answer.size()) + " bytes";
  static constexpr std::pair<uint8_t, const char*> kStatuses[] = {
      {BL_STATUS_UNKNOWN_COMMAND, "unknown command"}, {BL_STATUS_BAD_LENGTH, "bad length"},
      {BL_STATUS_BAD_ADDRESS, "bad address"},         {BL_STATUS_BAD_PARAMETER, "bad parameter"},
      {BL_STATUS_DENIED, "denied"},                   {BL_STATUS_RUN_FAILED, "run failed"},
      {BL_STATUS_NO_RANDOM, "no random"},
  };
  char t[64];
  const char* what = answer[1] == request.code ? "OK" : "error";
  for (const auto& [st, name] : kStatuses)
    if (answer[1] == st && answer[1] != request.code) what = name;
  std::snprintf(t, sizeof t, "status 0x%02x %s, %zu data bytes", answer[1], what, answer.size() - kAnswerHeader);
  return t;
}

}  // namespace

void ChipPort::report(const Request& request, const std::vector<uint8_t>& answer, const std::vector<std::string>& faults) {
  ++served_;
  if (options_.log) {
    char head[96];
    std::snprintf(head, sizeof head, "#%llu %s p1 0x%02x p2 0x%02x LEN %u: ", static_cast<unsigned long long>(served_),
                  code_text(request.code).c_str(), request.p1, request.p2, request.len);
    options_.log(head + status_text(request, answer));
    for (const auto& f : faults) options_.log("fault " + f + " fired on answer #" + std::to_string(served_));
  }
  const uint32_t word = chip_.boot_word();
  if (word == boot_word_) return;
  char t[160];
  std::snprintf(t, sizeof t, "boot word at 0x%08x: 0x%08x -> 0x%08x", CHIP_BOOT_CONFIG_WORD_ADDR, boot_word_, word);
  boot_word_ = word;
  if (options_.log) options_.log(t);
  if (word == CHIP_BOOT_DISABLE_VALUE && options_.note)
    options_.note("DisBoot: the boot loader is off; the chip starts its firmware from its next reset on "
                  "(this session keeps serving)");
}

bool ChipPort::wait_writable() {
  pollfd fds[2] = {{master_, POLLOUT, 0}, {stop_pipe_[0], POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  return fds[1].revents == 0 && (fds[0].revents & POLLOUT);
}

bool ChipPort::send(const std::vector<uint8_t>& bytes, std::chrono::nanoseconds per_byte, Clock::time_point start) {
  Clock::time_point begin = std::max(Clock::now(), start);
  size_t sent = 0;
  while (sent < bytes.size()) {
    size_t due = bytes.size();
    if (per_byte.count() > 0) {
      // A byte is on the far side once its stop bit has gone out.
      const auto elapsed = std::max(Clock::now() - begin, Clock::duration::zero());
      due = std::min<size_t>(bytes.size(), static_cast<size_t>(elapsed / per_byte));
      if (due <= sent) {
        // Sleep until a chunk is due rather than byte by byte: each sleep oversleeps a little.
        const size_t next = std::min(bytes.size(), sent + kPaceChunk);
        std::this_thread::sleep_until(begin + per_byte * next);
        continue;
      }
    }
    ssize_t n = ::write(master_, bytes.data() + sent, due - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_writable()) return false;
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace bootsim
