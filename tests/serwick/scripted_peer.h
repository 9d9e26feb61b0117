// A stand-in for the chip's boot loader on the master side of a pseudo-terminal: it records
// every request frame the library sends and answers it through a replaceable function.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace serwick_test {

struct frame {
  uint8_t code = 0;
  uint8_t p1 = 0;
  uint8_t p2 = 0;
  uint16_t len = 0;
  std::vector<uint8_t> payload;
};

using bytes = std::vector<uint8_t>;

// A response frame: 's', code or status, LEN (big-endian), data.
bytes reply(uint8_t code, const bytes& data = {}, int len = -1);

class scripted_peer {
 public:
  scripted_peer();
  ~scripted_peer();
  scripted_peer(const scripted_peer&) = delete;
  scripted_peer& operator=(const scripted_peer&) = delete;

  const std::string& port() const { return port_; }
  int master() const { return master_; }

  // Answers a well-behaved chip would give: echo, the requested count of data (pattern bytes,
  // window base for BL_SET_WINDOW, memory for BL_READ), two bytes for BL_CONFIGURE.
  bytes standard_answer(const frame& f);

  // Replaces how frames are answered; an empty result sends nothing.
  void set_answer(std::function<bytes(const frame&)> answer);
  void start();
  std::vector<frame> frames();
  // Frames without the window commands.
  std::vector<frame> frames_without_windows();

  // Readable chip memory for BL_READ (little set of words by address) and fetch data.
  std::function<uint8_t(uint32_t address)> memory = [](uint32_t a) { return static_cast<uint8_t>(a * 7 + 1); };

 private:
  void run();
  bool read_exact(uint8_t* out, size_t count, int first_timeout_ms);
  size_t read_available(uint8_t* out, size_t count);

  int master_ = -1;
  int slave_ = -1;
  std::string port_;
  uint32_t window_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<frame> frames_;
  std::function<bytes(const frame&)> answer_;
};

}  // namespace serwick_test
