// Serves the chip's pseudo-terminal on a loopback TCP port as well: one client at a time; each
// connection holds the terminal's slave open for as long as it lasts, so a client going away
// ends the session exactly as closing the serial port does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace bootsim {

class TcpBridge {
 public:
  // Listens on 127.0.0.1:port (0 picks a free port). Null with *error set on failure.
  static std::unique_ptr<TcpBridge> start(const std::string& slave_path, uint16_t port, std::string* error);
  ~TcpBridge();
  TcpBridge(const TcpBridge&) = delete;
  TcpBridge& operator=(const TcpBridge&) = delete;

  uint16_t port() const { return port_; }

 private:
  TcpBridge(std::string slave_path, int listener, uint16_t port);
  void run();
  void relay(int client);

  std::string slave_path_;
  int listener_;
  uint16_t port_;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace bootsim
