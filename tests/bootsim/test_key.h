// An RSA-2048 key generated for the test run, and the host's side of the challenge.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace bootsim_test {

struct TestKey {
  std::vector<uint8_t> modulus;           // 256 bytes, big-endian
  std::vector<uint8_t> private_exponent;  // 256 bytes, big-endian

  // challenge^d mod n, 256 bytes big-endian.
  std::vector<uint8_t> sign(const std::vector<uint8_t>& challenge) const;
  // A 512-byte key block holding this key's modulus and the key-present marker.
  std::vector<uint8_t> key_block() const;
};

// Keys are generated once per process; index picks one of several distinct keys.
const TestKey& test_key(int index = 0);

}  // namespace bootsim_test
