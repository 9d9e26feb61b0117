/*
 * Serves many clients of one Unix stream socket on a single thread, without blocking. Each poll()
 * accepts new clients, cuts what they sent into lines for submit_, then writes out what waits for
 * them. Replies and send_all() only append to a client's out buffer; the bytes leave in flush().
 * Clients are known by ids that are not reused, so a late reply to one that has gone finds nobody.
 * Nothing here locks, so callers and replies must stay on the polling thread.
 */
#include "control_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace live {

ControlSocket::~ControlSocket() {
  for (auto& [id, c] : clients_) close(c.fd);
  if (listener_ >= 0) {
    close(listener_);
    unlink(path_.c_str());
  }
}

bool ControlSocket::listen(const std::string& path, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return *error = path + ": path too long for a socket", false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  struct stat st{};
  // lstat() judges a symbolic link itself, so a link is refused rather than followed to its
  // target.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return *error = path + ": exists and is not a socket", false;
    unlink(path.c_str());  // a socket left by an earlier run
  }
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // The mode comes from the umask at bind: no moment exists in which others may connect.
  const mode_t old_mask = umask(077);
  const bool bound = listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  umask(old_mask);
  if (!bound || chmod(path.c_str(), 0600) != 0 || ::listen(listener_, 8) != 0) {
    *error = path + ": " + std::strerror(errno);
    // The message is built first, as close() may overwrite errno.
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    return false;
  }
  path_ = path;
  return true;
}

void ControlSocket::poll() {
  if (listener_ < 0) return;
  for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
    clients_.emplace(next_id_++, Client{fd, "", "", false});
  // Erasing inside the loop would invalidate its iterator, so the ids are gathered first.
  std::vector<uint64_t> gone;
  for (auto& [id, c] : clients_) {
    read_from(id, c);
    if (c.fd < 0 || !flush(c)) gone.push_back(id);
  }
  for (uint64_t id : gone) drop(id);
}

// Whole lines go to the lock as they come; each reply goes back to the client that asked, if it
// is still there.
void ControlSocket::read_from(uint64_t id, Client& c) {
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      close(c.fd);
      c.fd = -1;
      return;
    }
    // Nothing more to read now; an unfinished line stays in c.in until the next poll().
    if (n < 0) return;
    for (ssize_t i = 0; i < n; i++) {
      if (buf[i] != '\n') {
        if (c.in.size() < kMaxLine) c.in.push_back(buf[i]);
        else c.overlong = true;
        continue;
      }
      // Captures the id, not the client: the reply may run after the client was erased.
      auto reply = [this, id](const std::string& text) {
        auto it = clients_.find(id);
        if (it != clients_.end()) it->second.out += text + "\n";
      };
      if (c.overlong)
        reply("error: a command line is at most " + std::to_string(kMaxLine) + " characters");
      else
        submit_(std::move(c.in), reply);
      c.in.clear();
      c.overlong = false;
    }
  }
}

bool ControlSocket::flush(Client& c) {
  while (!c.out.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and end the process.
    const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  // Checked after sending, so only what the kernel did not take counts against the limit.
  return c.out.size() <= kMaxPending;
}

void ControlSocket::send_all(const std::string& line) {
  for (auto& [id, c] : clients_) c.out += line + "\n";
}

void ControlSocket::drop(uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  if (it->second.fd >= 0) close(it->second.fd);
  clients_.erase(it);
}

}  // namespace live
