/*
 * Bridges one local socket client at a time to the simulated radio. poll() drives everything: it
 * accepts a client, connects it to the radio under a fresh address, then reads its packets, which
 * control() either handles itself or leaves to go on as ATT PDUs. The radio's answers come back
 * through the Bearer overrides and leave through answer(). client_ holds the link's socket, or -1
 * when there is none, and further clients are refused while it is set. listen() must succeed
 * before poll() does anything.
 */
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
  for (int c : refused_) close(c);
  // A failed listen() leaves listener_ at -1, so a path this object never bound is not unlinked.
  if (listener_ >= 0) {
    close(listener_);
    unlink(path_.c_str());
  }
}

bool BleSocket::listen(const std::string& path, std::string* error) {
  sockaddr_un addr{};
  // The strict bound leaves room for the terminating zero, which the zeroed addr already supplies.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    if (error) *error = "socket path too long: " + path;
    return false;
  }
  // A socket left by an earlier run is replaced; any other file at the path is left alone.
  struct stat st {};
  // lstat does not follow symbolic links, so a link at the path is kept and bind then fails.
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
  // Runs with or without a client on the link, since refused sockets can outlive the client they
  // had to yield to.
  drain_refused();
  if (client_ >= 0) pump_client();  // first, so that a client that has gone frees the link
  if (client_ >= 0) {
    refuse_waiting();
    return;
  }
  // One link at a time: while the radio still serves another central, the next client waits in
  // the backlog.
  if (board_.radio().connected()) return;
  client_ = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (client_ < 0) return;
  client_address_ = kAddress;
  // The counter goes into the low three bytes, lowest first, and the upper three keep kAddress.
  // The first client gets n = 2; with clients_ at 254, n is 256 and the address ends in 00:01:00.
  const uint32_t n = kAddress[0] + clients_++;
  for (int i = 0; i < 3; i++) client_address_[i] = static_cast<uint8_t>(n >> (8 * i));
  // Cleared before connecting, so that a bond left from the previous client cannot be sent to this
  // one.
  bond_.reset();
  board_.radio().connect(this, client_address_);
  pump_client();
}

void BleSocket::pump_client() {
  uint8_t buf[1024];
  for (;;) {
    // SOCK_SEQPACKET keeps packet boundaries, so one recv yields one packet; whatever exceeds the
    // buffer is discarded.
    const ssize_t n = recv(client_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      if (!control(buf, static_cast<size_t>(n))) board_.radio().send(this, att::Pdu(buf, buf + n));
      continue;
    }
    // End of file or a real error ends the link. If a packet just passed on made the radio call
    // link_down(), client_ is -1 and recv fails with EBADF, which also ends here. EINTR merely
    // waits for the next poll.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      drop_client();
      board_.radio().disconnect(this);
    }
    return;
  }
}

void BleSocket::refuse_waiting() {
  // A second client while one holds the link is told why, rather than left waiting unanswered.
  // Its socket stays open, read and dropped, until it closes: closing with its packets unread
  // would reset the connection and lose the refusal.
  for (;;) {
    const int c = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) break;
    const uint8_t refusal[] = {kControlRefused, kRefusedBusy};
    (void)send(c, refusal, sizeof refusal, MSG_DONTWAIT | MSG_NOSIGNAL);
    // Ends only the sending side: the client reads the refusal, then end of file, while its own
    // packets can still be drained.
    shutdown(c, SHUT_WR);
    refused_.push_back(c);
  }
  drain_refused();
}

void BleSocket::drain_refused() {
  for (size_t i = 0; i < refused_.size();) {
    uint8_t buf[1024];
    ssize_t n;
    while ((n = recv(refused_[i], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      close(refused_[i]);
      // The next socket moves into slot i, so i must not advance here.
      refused_.erase(refused_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      i++;
    }
  }
}

// Needs n >= 1, which pump_client guarantees. Lengths must match exactly: F0 with a second byte
// returns false and is passed on as a PDU.
bool BleSocket::control(const uint8_t* p, size_t n) {
  if (p[0] == kControlPair && n == 1) {
    board_.radio().pair(this);
  } else if (p[0] == kControlLink && n == 1) {
    att::Pdu a{kControlLink};
    a.insert(a.end(), board_.radio().address().begin(), board_.radio().address().end());
    a.insert(a.end(), client_address_.begin(), client_address_.end());
    answer(a);
  } else if (p[0] == kControlResume && n == 7) {
    BleAddress identity;
    std::memcpy(identity.data(), p + 1, 6);
    board_.radio().resume(this, identity);
  } else if (p[0] == kControlProof && n == 17) {
    LinkKey response;
    std::memcpy(response.data(), p + 1, 16);
    board_.radio().prove(this, response);
  } else {
    return false;
  }
  return true;
}

void BleSocket::answer(const att::Pdu& packet) {
  // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE; pump_client notices the loss on its
  // next read.
  if (client_ >= 0) (void)send(client_, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void BleSocket::receive(const att::Pdu& pdu) { answer(pdu); }

void BleSocket::link_down() { drop_client(); }

// bonded() has to come before this call for the key to be included. A new bond makes a packet of 2
// + 6 + 16 = 24 bytes, any other result one of 2. Clearing bond_ afterwards means the key is
// handed over once.
void BleSocket::pair_result(PairResult result) {
  att::Pdu a{kControlPair, static_cast<uint8_t>(result)};
  if (result == PairResult::Encrypted && bond_) {
    a.insert(a.end(), bond_->identity.begin(), bond_->identity.end());
    a.insert(a.end(), bond_->ltk.begin(), bond_->ltk.end());
  }
  bond_.reset();
  answer(a);
}

void BleSocket::challenge(const LinkKey& challenge) {
  att::Pdu a{kControlResume};
  a.insert(a.end(), challenge.begin(), challenge.end());
  answer(a);
}

// May be called repeatedly, since client_ becomes -1 after the close. It does not tell the radio;
// pump_client does that itself.
void BleSocket::drop_client() {
  if (client_ >= 0) close(client_);
  client_ = -1;
}

}  // namespace sim
