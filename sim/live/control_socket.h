// locksim --control PATH: a Unix stream socket for programs beside a running lock. A client sends
// script command lines and gets one reply line for each; every client receives the trace as JSON
// lines. Served from the controller thread without blocking it: a client that stops reading is
// dropped, one that goes away changes nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace live {

class ControlSocket {
 public:
  static constexpr size_t kMaxLine = 4096;          // a longer command line is refused
  static constexpr size_t kMaxPending = 8u << 20;   // output a client has not read: then it goes
  using Submit = std::function<void(std::string line, std::function<void(const std::string&)> reply)>;

  explicit ControlSocket(Submit submit) : submit_(std::move(submit)) {}
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Only the user may connect: the socket is made with mode 0600.
  bool listen(const std::string& path, std::string* error);
  void poll();                          // accepts, reads command lines, writes what is pending
  void send_all(const std::string& line);  // one line (without its end) to every client
  size_t clients() const { return clients_.size(); }

 private:
  struct Client {
    int fd;
    std::string in, out;
    bool overlong = false;  // the line being read is past kMaxLine: skipped to its end
  };
  void read_from(uint64_t id, Client& c);
  bool flush(Client& c);
  void drop(uint64_t id);

  Submit submit_;
  int listener_ = -1;
  std::string path_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Client> clients_;
};

}  // namespace live
