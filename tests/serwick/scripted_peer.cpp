/*
 * Plays the chip's end of the line on the master side of a pseudo-terminal. After start, a thread
 * reads a six-byte header and any payload, records the frame and writes back what the current
 * answer function returns. By default that is standard_answer, which remembers the selected window
 * and serves bytes from memory. One mutex guards the frame list and the answer function, which
 * tests may replace while the thread runs.
 */
#include "scripted_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace serwick_test {

namespace {

// Commands whose LEN is a requested count: no payload follows.
bool fetches(uint8_t code) {
  return code == 0x14 || code == 0x19 || code == 0x1A || code == 0x20 || code == 0x30 || code == 0x83;
}

}  // namespace

// A negative len means the data's own size; a given one is announced as it stands, even if it
// disagrees with the data.
bytes reply(uint8_t code, const bytes& data, int len) {
  const int n = len >= 0 ? len : static_cast<int>(data.size());
  bytes out(4 + data.size());
  out[0] = 0x73;
  out[1] = code;
  out[2] = static_cast<uint8_t>(n >> 8);
  out[3] = static_cast<uint8_t>(n);
  std::copy(data.begin(), data.end(), out.begin() + 4);
  return out;
}

scripted_peer::scripted_peer() {
  char name[256];
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
  port_ = name;
  // The slave stays open here so the master never sees a hang-up between library sessions.
  termios t{};
  tcgetattr(slave_, &t);
  // Raw mode turns off echo and newline translation, which would corrupt binary frames.
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
  answer_ = [this](const frame& f) { return standard_answer(f); };
}

scripted_peer::~scripted_peer() {
  stop_ = true;
  // The thread must finish before the descriptors it uses are closed.
  if (thread_.joinable()) thread_.join();
  close(master_);
  close(slave_);
}

void scripted_peer::set_answer(std::function<bytes(const frame&)> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = std::move(answer);
}

void scripted_peer::start() { thread_ = std::thread([this] { run(); }); }

std::vector<frame> scripted_peer::frames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<frame> scripted_peer::frames_without_windows() {
  std::vector<frame> out;
  for (auto& f : frames()) {
    if (f.code != 0x20) out.push_back(f);
  }
  return out;
}

bytes scripted_peer::standard_answer(const frame& f) {
  if (f.code == 0x20) {
    window_ = uint32_t{f.p1} << 24 | uint32_t{f.p2} << 16;
    // The base goes back low byte first: P1 0x08 and P2 0x01 give 00 00 01 08.
    return reply(0x20, {0, 0, f.p2, f.p1});
  }
  if (f.code == 0x71) return reply(0x71, {0, 0});
  if (!fetches(f.code)) return reply(f.code);
  // LEN 0 asks for a full 65536 bytes, a count that 16 bits cannot hold.
  bytes data(f.len == 0 ? 65536 : f.len);
  const uint32_t base = window_ | uint32_t{f.p1} << 8 | f.p2;
  for (size_t i = 0; i < data.size(); ++i) data[i] = f.code == 0x30 ? memory(base + static_cast<uint32_t>(i)) : static_cast<uint8_t>(i + 1);
  return reply(f.code, data, f.len);
}

bool scripted_peer::read_exact(uint8_t* out, size_t count, int first_timeout_ms) {
  size_t done = 0;
  while (done < count) {
    pollfd p{master_, POLLIN, 0};
    const int r = poll(&p, 1, done == 0 ? first_timeout_ms : 2000);
    if (r <= 0 || !(p.revents & POLLIN)) return false;
    const ssize_t n = read(master_, out + done, count - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Payload bytes that arrive until the line stays quiet (the last program frame may announce
// more than it carries).
size_t scripted_peer::read_available(uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN)) break;
    const ssize_t n = read(master_, out + done, count - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void scripted_peer::run() {
  while (!stop_) {
    uint8_t header[6];
    // The short wait lets an idle thread notice stop_ within about 50 ms.
    if (!read_exact(header, 1, 50)) continue;
    if (!read_exact(header + 1, 5, 2000)) continue;
    frame f;
    f.code = header[1];
    f.p1 = header[2];
    f.p2 = header[3];
    f.len = static_cast<uint16_t>(header[4] << 8 | header[5]);
    // Command 0x71 carries two bytes whatever its LEN says.
    size_t payload = fetches(f.code) ? 0 : (f.code == 0x71 ? 2 : f.len);
    f.payload.resize(payload);
    if (payload > 0) f.payload.resize(read_available(f.payload.data(), payload));
    bytes out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(f);
      // Called with the mutex held, so an answer function must not call frames() or set_answer().
      out = answer_(f);
    }
    size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t n = write(master_, out.data() + sent, out.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
}

}  // namespace serwick_test
