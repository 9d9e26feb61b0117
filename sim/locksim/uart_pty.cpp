#include "uart_pty.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace locksim {

bool UartPty::open() {
  int slave = -1;
  char name[256];
  if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return false;
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  // Keep the slave open ourselves so the line survives clients that come and go.
  path_ = name;
  fcntl(master_, F_SETFL, O_NONBLOCK);
  return true;
}

std::vector<uint8_t> UartPty::take_received() {
  uint8_t buf[512];
  const ssize_t n = read(master_, buf, sizeof buf);
  return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>{};
}

void UartPty::send(uint8_t byte) { (void)!write(master_, &byte, 1); }

}  // namespace locksim
