// The library's cryptography behind one seam: digests of the header block and of download
// images, and the RSA key objects the key holder works with. Two backends implement it, one on
// OpenSSL's libcrypto (Linux library) and one on libgcrypt (Windows DLL); both build on Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace serwick {

struct rsa_key;  // a backend's key object: (n, e) or (n, e, d)

struct crypto_backend {
  const char* name;
  bool (*sha256)(const uint8_t* data, size_t length, uint8_t digest[32]);
  bool (*sm3)(const uint8_t* data, size_t length, uint8_t digest[32]);
  // Key object from unsigned big-endian numbers; d null gives a public key. Null on failure.
  rsa_key* (*rsa_new)(const uint8_t* n, size_t n_length, const uint8_t* e, size_t e_length, const uint8_t* d,
                      size_t d_length);
  void (*rsa_free)(rsa_key* key);
  int (*rsa_size)(const rsa_key* key);  // modulus size in bytes
  // Raw operations without padding: input of exactly rsa_size bytes, numerically below n;
  // output of rsa_size bytes. Return the output length, or a negative value on failure.
  int (*private_raw)(rsa_key* key, const uint8_t* in, size_t in_length, uint8_t* out);
  int (*public_raw)(rsa_key* key, const uint8_t* in, size_t in_length, uint8_t* out);
  // PKCS #1 v1.5: encryption gives rsa_size bytes, decryption the message length.
  int (*public_encrypt_pkcs1)(rsa_key* key, const uint8_t* in, size_t in_length, uint8_t* out);
  int (*private_decrypt_pkcs1)(rsa_key* key, const uint8_t* in, size_t in_length, uint8_t* out);
  // New key pair with public exponent 65537; n and d big-endian, bits / 8 bytes each.
  bool (*rsa_generate)(unsigned bits, uint8_t* n, uint8_t* d);
  // Modulus and public exponent only; never the private part.
  void (*print_public)(const rsa_key* key, FILE* out);
};

const crypto_backend& crypto_openssl();
const crypto_backend& crypto_gcrypt();

// The backend this build of the library uses.
inline const crypto_backend& crypto_active() {
#if defined(SERWICK_CRYPTO_GCRYPT)
  return crypto_gcrypt();
#else
  return crypto_openssl();
#endif
}

}  // namespace serwick
