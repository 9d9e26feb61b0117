// The library's default key pair is a setting, never part of the binary: a PEM file (PKCS #1
// "RSA PRIVATE KEY" or unencrypted PKCS #8 "PRIVATE KEY") named by SERWICK_DEFAULT_KEY.
#pragma once

#include <cstddef>
#include <cstdint>

namespace serwick {

inline constexpr size_t DEFAULT_KEY_SIZE = 256;  // RSA-2048: modulus and private exponent bytes
inline constexpr const char* DEFAULT_KEY_SETTING = "SERWICK_DEFAULT_KEY";

// Extracts n and d of an RSA private key in PEM text as big-endian numbers of exactly size
// bytes each (zero-filled on the left). False when the text holds no such key or a number is
// longer than size.
bool rsa_pem_parse(const char* pem, size_t length, uint8_t* n, uint8_t* d, size_t size);

// Reads the default pair from the file named by SERWICK_DEFAULT_KEY. False when the setting is
// missing or the file holds no RSA-2048 key; the outputs are then cleared.
bool default_key_read(uint8_t n[DEFAULT_KEY_SIZE], uint8_t d[DEFAULT_KEY_SIZE]);

// Clears secret bytes in a way the compiler does not drop.
void wipe_secret(void* bytes, size_t length);

}  // namespace serwick
