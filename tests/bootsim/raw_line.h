// A client on the chip's pseudo-terminal that speaks the frames by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bootsim_test {

class RawLine {
 public:
  RawLine() = default;
  ~RawLine() { close(); }
  RawLine(const RawLine&) = delete;
  RawLine& operator=(const RawLine&) = delete;

  // Opens the slave in raw mode; false when it cannot be opened.
  bool open(const std::string& path);
  void close();

  static std::vector<uint8_t> frame(uint8_t code, uint8_t p1, uint8_t p2, uint16_t len,
                                    const std::vector<uint8_t>& payload = {});
  void put(const std::vector<uint8_t>& bytes);
  // Up to n bytes, giving up after a quiet spell of quiet_ms.
  std::vector<uint8_t> get(size_t n, int quiet_ms = 2000);
  // One exchange: the answer's status byte (0xFF when no whole header came) and its data.
  uint8_t exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>* data = nullptr);
  // The library's authentication sequence by hand; true when the chip confirmed it.
  bool authenticate(int key_index = 0);

 private:
  int fd_ = -1;
};

}  // namespace bootsim_test
