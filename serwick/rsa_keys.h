// Key holder rsa_keys: copies of one key's numbers and the RSA objects built from them, with a
// table of eleven operations. A holder lives only for one signing; private exponents reach only
// the private-key operation and are wiped when the holder is cleared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto.h"

namespace serwick {

struct rsa_keys;

struct rsa_keys_ops {
  int (*keys_generate)(rsa_keys* keys);  // new 2048-bit pair into the holder's numbers
  int (*keys_set)(rsa_keys* keys, const uint8_t* d, size_t d_length, const uint8_t* n, size_t n_length,
                  const uint8_t* e, size_t e_length);
  int (*keys_load_pair)(rsa_keys* keys);
  int (*keys_load_private)(rsa_keys* keys);
  int (*keys_load_public)(rsa_keys* keys);
  // Output buffers are allocated with the modulus size and handed to the caller (std::free).
  int (*prikey_encrypt)(rsa_keys* keys, const uint8_t* in, size_t in_length, uint8_t** out, size_t* out_length);
  int (*pubkey_decrypt)(rsa_keys* keys, const uint8_t* in, size_t in_length, const uint8_t* expected,
                        size_t expected_length);
  int (*pubkey_encrypt)(rsa_keys* keys, const uint8_t* in, size_t in_length, uint8_t** out, size_t* out_length);
  int (*prikey_decrypt)(rsa_keys* keys, const uint8_t* in, size_t in_length, uint8_t** out, size_t* out_length);
  int (*keys_release)(rsa_keys* keys);
  void (*keys_clear)(rsa_keys* keys);
};

struct rsa_keys {
  const rsa_keys_ops* ops;
  const crypto_backend* crypto;
  rsa_key* public_key;
  rsa_key* private_key;
  uint8_t* e;
  size_t e_length;
  uint8_t* d;
  size_t d_length;
  uint8_t* n;
  size_t n_length;
};

// The library's own public exponent, 65537.
inline constexpr uint8_t RSA_PUBLIC_EXPONENT[3] = {0x01, 0x00, 0x01};

// A zeroed holder on the given backend; null when it cannot be allocated.
rsa_keys* rsa_keys_create(const crypto_backend& crypto);
// Releases objects and numbers, then the holder itself.
void rsa_keys_destroy(rsa_keys* keys);

}  // namespace serwick
