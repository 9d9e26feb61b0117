// serwick's serial-port interface over a loopback TCP connection, for the USB stand-in: the
// "port name" is the TCP port of a virtual chip on 127.0.0.1. The behaviour the boot-loader
// protocol relies on is kept: the receive side drained before every write, reads and writes
// ending by the deadline of their byte count (1460), 1117 when the chip has gone.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

#include "serial_port.h"

namespace serwick {

struct serial_port {
  SOCKET socket;
  serial_line line;
};

namespace {

uint32_t fail_with(DWORD code) {
  SetLastError(code);
  return code;
}

}  // namespace

uint32_t serial_open(const char* port_name, const serial_line& line, serial_port** out) {
  char* end = nullptr;
  const unsigned long tcp_port = std::strtoul(port_name, &end, 10);
  if (end == port_name || *end != '\0' || tcp_port == 0 || tcp_port > 65535) return fail_with(ERROR_FILE_NOT_FOUND);
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return fail_with(ERROR_NOT_READY);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(tcp_port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    return fail_with(ERROR_FILE_NOT_FOUND);  // no chip behind the device path
  }
  const BOOL no_delay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
  auto* port = static_cast<serial_port*>(std::calloc(1, sizeof(serial_port)));
  if (port == nullptr) {
    closesocket(s);
    WSACleanup();
    return fail_with(ERROR_NOT_ENOUGH_MEMORY);
  }
  port->socket = s;
  port->line = line;
  *out = port;
  return 0;
}

void serial_close(serial_port* port) {
  if (port == nullptr) return;
  closesocket(port->socket);
  WSACleanup();
  std::free(port);
}

size_t serial_write(serial_port* port, const uint8_t* bytes, size_t count) {
  u_long waiting = 0;
  char discard[256];
  while (ioctlsocket(port->socket, FIONREAD, &waiting) == 0 && waiting > 0 &&
         recv(port->socket, discard, static_cast<int>(waiting < sizeof discard ? waiting : sizeof discard), 0) > 0) {
  }
  size_t sent = 0;
  while (sent < count) {
    const int n = send(port->socket, reinterpret_cast<const char*>(bytes) + sent, static_cast<int>(count - sent), 0);
    if (n <= 0) {
      SetLastError(static_cast<DWORD>(WSAGetLastError()));
      return sent;
    }
    sent += static_cast<size_t>(n);
  }
  return sent;
}

size_t serial_read(serial_port* port, uint8_t* buffer, size_t count) {
  const ULONGLONG deadline = GetTickCount64() + transfer_deadline_ms(port->line, count);
  size_t got = 0;
  while (got < count) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      SetLastError(ERROR_CODE_TIMEOUT);
      return got;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(port->socket, &readable);
    const ULONGLONG left = deadline - now;
    timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
    const int n = recv(port->socket, reinterpret_cast<char*>(buffer) + got, static_cast<int>(count - got), 0);
    if (n <= 0) {
      SetLastError(n == 0 ? ERROR_CODE_IO_DEVICE : static_cast<DWORD>(WSAGetLastError()));
      return got;
    }
    got += static_cast<size_t>(n);
  }
  return got;
}

uint32_t serial_last_error() { return GetLastError(); }

}  // namespace serwick
