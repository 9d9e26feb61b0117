// Boot-loader authentication: the signing routine that answers the chip's challenge, and the
// key block the chip keeps its modulus in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto.h"

namespace serwick {

inline constexpr size_t KEY_BLOCK_SIZE = 512;
inline constexpr size_t KEY_BLOCK_MODULUS_SIZE = 256;
inline constexpr size_t CHALLENGE_SIZE = 256;
inline constexpr size_t KEY_MARKER_OFFSET = 500;
inline constexpr uint8_t KEY_MARKER[4] = {0x18, 0x7D, 0x24, 0xB0};  // key block holds a key

// Puts the challenge through the private-key operation of (n, d, 65537) and checks the answer
// with the public key. A null or empty d or n takes the default pair's part. On success the
// response (modulus size) is in *response, to be released with std::free. Returns 0, -1, or
// the negative result of the RSA operation.
int sign_challenge(const crypto_backend& crypto, const uint8_t* d, size_t d_length, const uint8_t* n,
                   size_t n_length, const uint8_t* challenge, size_t challenge_length, uint8_t** response,
                   size_t* response_length);

}  // namespace serwick
