// A scripted stand-in for the lock on the far side of two pipes, for tests of the client's
// sessions and transfers. The script runs on its own thread and sees the client's frames.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "host_codec.h"
#include "serial_line.h"

namespace fpctl_test {

class FakeLock {
 public:
  using Script = std::function<void(FakeLock&)>;
  explicit FakeLock(Script script);
  ~FakeLock();

  fpctl::Line& client_line() { return *client_; }
  // Waits for the script to end, so that what it recorded can be read.
  void finish();

  // For the script: the client's next frame (nullopt after `wait_ms` without one), and replies.
  std::optional<fpctl::Frame> next(int wait_ms = 2000);
  void send(uint8_t pid, std::span<const uint8_t> payload, uint32_t address = 0xFFFFFFFF);
  void send_bytes(std::span<const uint8_t> bytes);

 private:
  std::unique_ptr<fpctl::Line> client_, lock_;
  fpctl::FrameReader reader_;
  std::thread thread_;
};

}  // namespace fpctl_test
