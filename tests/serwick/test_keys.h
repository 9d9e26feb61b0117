// RSA-2048 key pairs made at test time, as big-endian byte strings, and a PEM file of one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace serwick_test {

struct key_pair {
  std::vector<uint8_t> n;  // 256 bytes
  std::vector<uint8_t> d;  // 256 bytes
  std::string pem_pkcs1;   // "RSA PRIVATE KEY"
  std::string pem_pkcs8;   // "PRIVATE KEY"
};

// Two distinct pairs, generated once per test program.
const key_pair& test_key(int which);

// x^e mod n with e = 65537, as 256 bytes; what the chip does to check a response.
std::vector<uint8_t> rsa_public(const std::vector<uint8_t>& n, const std::vector<uint8_t>& x);

// Writes text to a fresh file under the test's temporary folder and returns its path.
std::string write_temp_file(const std::string& name, const std::string& text);

}  // namespace serwick_test
