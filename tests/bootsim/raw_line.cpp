/*
 * Speaks the boot protocol over one descriptor: a request is built as bytes, written out, and its
 * answer read in two steps, the header first and then as many data bytes as it announces.
 * Authentication chains such exchanges and goes on only while each answer carries the command's
 * own code as status. The line must be open before anything is sent.
 */
#include "raw_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "boot_chip.h"
#include "test_key.h"

namespace bootsim_test {

using namespace bootsim;

bool RawLine::open(const std::string& path) {
  close();
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return false;
  termios t{};
  tcgetattr(fd_, &t);
  cfmakeraw(&t);
  return tcsetattr(fd_, TCSANOW, &t) == 0;
}

void RawLine::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::vector<uint8_t> RawLine::frame(uint8_t code, uint8_t p1, uint8_t p2, uint16_t len,
                                    const std::vector<uint8_t>& payload) {
  // len goes out as given, whatever the payload's size, so a read can ask for 512 bytes (0x02
  // 0x00) with no payload at all.
  std::vector<uint8_t> f(kRequestHeader + payload.size());
  f[0] = kRequestStart;
  f[1] = code;
  f[2] = p1;
  f[3] = p2;
  f[4] = uint8_t(len >> 8);
  f[5] = uint8_t(len);
  std::copy(payload.begin(), payload.end(), f.begin() + kRequestHeader);
  return f;
}

void RawLine::put(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::vector<uint8_t> RawLine::get(size_t n, int quiet_ms) {
  std::vector<uint8_t> out;
  while (out.size() < n) {
    pollfd p{fd_, POLLIN, 0};
    // The quiet time starts afresh for each chunk, so a slow but steady answer is not cut off.
    if (::poll(&p, 1, quiet_ms) <= 0) break;
    uint8_t buf[4096];
    ssize_t got = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

uint8_t RawLine::exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>* data) {
  put(request);
  std::vector<uint8_t> head = get(kAnswerHeader);
  if (head.size() < kAnswerHeader || head[0] != kAnswerStart) return 0xFF;
  std::vector<uint8_t> d = get(size_t(head[2]) << 8 | head[3]);
  if (data != nullptr) *data = d;
  return head[1];
}

bool RawLine::authenticate(int key_index) {
  const TestKey& key = test_key(key_index);
  std::vector<uint8_t> challenge, block;
  if (exchange(frame(BL_GET_CHALLENGE, 1, 0, 256), &challenge) != BL_GET_CHALLENGE) return false;
  if (exchange(frame(BL_SEND_RESPONSE, 0, 0, 256, key.sign(challenge))) != BL_SEND_RESPONSE) return false;
  if (exchange(frame(BL_READ_KEY_BLOCK, 0, 0, 512), &block) != BL_READ_KEY_BLOCK) return false;
  // A block that already carries the marker is left alone; writing is for a blank chip.
  if (!key_present(block) && exchange(frame(BL_WRITE_KEY_BLOCK, 0, 0, 512, key.key_block())) != BL_WRITE_KEY_BLOCK)
    return false;
  return exchange(frame(BL_AUTH_CONFIRM, 0, 0, 0)) == BL_AUTH_CONFIRM;
}

}  // namespace bootsim_test
