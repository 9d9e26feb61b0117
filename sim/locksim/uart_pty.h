// The host UART on a pseudo-terminal (--uart-pty): outside programs open its slave as a serial
// port; locksim reads and writes the master.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace locksim {

class UartPty {
 public:
  // False with errno set when no pseudo-terminal can be had.
  bool open();
  bool is_open() const { return master_ >= 0; }
  const std::string& path() const { return path_; }
  // What a client wrote since the last call (nothing when none is connected).
  std::vector<uint8_t> take_received();
  void send(uint8_t byte);

 private:
  int master_ = -1;
  std::string path_;
};

}  // namespace locksim
