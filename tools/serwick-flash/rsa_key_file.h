// The RSA-2048 key pair the boot loader's challenge is answered with, loaded from a PEM file.
// The private exponent lives only in this record and is wiped when the record goes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace flasher {

inline constexpr size_t kRsaKeyBytes = 256;

struct RsaKey {
  std::array<uint8_t, kRsaKeyBytes> modulus{};           // n, big-endian
  std::array<uint8_t, kRsaKeyBytes> private_exponent{};  // d, big-endian
  RsaKey() = default;
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;
  ~RsaKey();
};

// Reads a PEM RSA private key of exactly 2048 bits. False with *error set (never containing key
// material) when the file cannot be read or holds another kind of key.
bool load_rsa_key(const std::string& path, RsaKey* out, std::string* error);

}  // namespace flasher
