/*
 * Two pipes join the client's end and the script's end, so that what one writes the other reads.
 * The script thread starts last, once both ends exist, and the destructor joins it through
 * finish() before they go away. next() builds frames from as many reads as they take, and a later
 * call first returns a frame already read.
 */
#include "fake_lock.h"

#include <unistd.h>

#include <stdexcept>

namespace fpctl_test {

FakeLock::FakeLock(Script script) {
  int to_lock[2], to_client[2];
  if (pipe(to_lock) != 0 || pipe(to_client) != 0) throw std::runtime_error("pipe failed");
  client_ = std::make_unique<fpctl::FdLine>(to_client[0], to_lock[1], true);
  lock_ = std::make_unique<fpctl::FdLine>(to_lock[0], to_client[1], true);
  thread_ = std::thread([this, script] { script(*this); });
}

FakeLock::~FakeLock() { finish(); }

void FakeLock::finish() {
  if (thread_.joinable()) thread_.join();
}

std::optional<fpctl::Frame> FakeLock::next(int wait_ms) {
  for (;;) {
    if (auto f = reader_.next()) return f;
    uint8_t buf[512];
    const long n = lock_->read(buf, sizeof buf, wait_ms);
    if (n <= 0) return std::nullopt;
    reader_.feed(buf, static_cast<size_t>(n));
  }
}

void FakeLock::send(uint8_t pid, std::span<const uint8_t> payload, uint32_t address) {
  send_bytes(fpctl::build_frame(address, pid, payload));
}

void FakeLock::send_bytes(std::span<const uint8_t> bytes) { lock_->write(bytes); }

}  // namespace fpctl_test
