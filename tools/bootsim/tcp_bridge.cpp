/*
 * Relays bytes between a loopback TCP client and the terminal's slave on a thread of its own.
 * start binds the socket first, so a port that cannot be had is reported to the caller before a
 * thread exists. run accepts clients in turn, and relay copies both ways until one side ends or
 * the stop pipe becomes readable. The destructor writes to that pipe and joins the thread before
 * it closes the descriptors the thread polls.
 */
#include "tcp_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace bootsim {

namespace {

// Copies what is readable on `from` to `to`; false when `from` has gone.
bool pass(int from, int to) {
  uint8_t buf[4096];
  const ssize_t n = ::read(from, buf, sizeof buf);
  if (n == 0) return false;
  // Having nothing to read yet, or being interrupted, is not the end of the connection; the caller
  // polls again.
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  for (ssize_t sent = 0; sent < n;) {
    const ssize_t w = ::write(to, buf + sent, static_cast<size_t>(n - sent));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    sent += w;
  }
  return true;
}

}  // namespace

std::unique_ptr<TcpBridge> TcpBridge::start(const std::string& slave_path, uint16_t port, std::string* error) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname puts the bound port into address, which is how a request for port 0 learns its
  // number.
  socklen_t length = sizeof address;
  const int on = 1;
  if (s < 0 || ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 4) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = std::string("cannot listen on 127.0.0.1:") + std::to_string(port) + ": " + std::strerror(errno);
    if (s >= 0) ::close(s);
    return nullptr;
  }
  return std::unique_ptr<TcpBridge>(new TcpBridge(slave_path, s, ntohs(address.sin_port)));
}

TcpBridge::TcpBridge(std::string slave_path, int listener, uint16_t port)
    : slave_path_(std::move(slave_path)), listener_(listener), port_(port) {
  if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  thread_ = std::thread([this] { run(); });
}

TcpBridge::~TcpBridge() {
  // The byte is left unread in the pipe, so it ends relay's loop and then run's as well.
  char c = 0;
  [[maybe_unused]] ssize_t n = ::write(stop_pipe_[1], &c, 1);
  thread_.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void TcpBridge::run() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    relay(client);
    ::close(client);
  }
}

void TcpBridge::relay(int client) {
  // O_NOCTTY keeps the slave from becoming the process's controlling terminal.
  const int slave = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return;
  for (;;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {slave, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) break;
    // Any event counts, hangup and error included, so that pass reads and finds the end.
    if (fds[0].revents != 0 && !pass(client, slave)) break;
    if (fds[1].revents != 0 && !pass(slave, client)) break;
  }
  ::close(slave);
}

}  // namespace bootsim
