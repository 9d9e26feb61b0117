#include "ble_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board.h"

namespace sim {

BleSocket::~BleSocket() {
  board_.radio().forget(this);
  drop_client();
  if (listener_ >= 0) {
    close(listener_);
    unlink(path_.c_str());
  }
}

bool BleSocket::listen(const std::string& path, std::string* error) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    if (error) *error = "socket path too long: " + path;
    return false;
  }
  // A socket left by an earlier run is replaced; any other file at the path is left alone.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 4) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    return false;
  }
  path_ = path;
  return true;
}

void BleSocket::poll() {
  if (listener_ < 0) return;
  if (client_ < 0) {
    // One link at a time: the next client waits in the backlog until the lock is free.
    if (board_.radio().connected()) return;
    client_ = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client_ < 0) return;
    board_.radio().connect(this, kAddress);
  }
  uint8_t buf[1024];
  for (;;) {
    const ssize_t n = recv(client_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      if (n == 1 && buf[0] == kControlPair)
        board_.radio().pair(this);
      else
        board_.radio().send(this, att::Pdu(buf, buf + n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      drop_client();
      board_.radio().disconnect(this);
    }
    return;
  }
}

void BleSocket::receive(const att::Pdu& pdu) {
  if (client_ >= 0) (void)send(client_, pdu.data(), pdu.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void BleSocket::link_down() { drop_client(); }

void BleSocket::pair_result(PairResult result) {
  const uint8_t answer[2] = {kControlPair, static_cast<uint8_t>(result)};
  if (client_ >= 0) (void)send(client_, answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void BleSocket::drop_client() {
  if (client_ >= 0) close(client_);
  client_ = -1;
}

}  // namespace sim
