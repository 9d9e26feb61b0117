// Protocol B packages on the phone side: a package's data cut into 20-byte frames (AA 55, count,
// sequence, code, length, up to 12 data bytes, checksum over bytes 2-18), and reassembly of the
// lock's frames into packages.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace phone::b {

using Frame = std::array<uint8_t, 20>;

struct Package {
  uint16_t code = 0;
  std::vector<uint8_t> data;
};

std::vector<Frame> frames(uint16_t code, const std::vector<uint8_t>& data);
uint8_t checksum(const uint8_t* frame);  // sum of bytes 2-18

class Reassembler {
 public:
  // A package once the frame that ends it has arrived; frames with a bad marker or checksum are
  // skipped (ERROR names why).
  std::optional<Package> feed(const uint8_t* frame, size_t length, const char** error = nullptr);

 private:
  std::vector<uint8_t> data_;
};

}  // namespace phone::b
