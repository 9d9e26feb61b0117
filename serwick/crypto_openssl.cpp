// Crypto seam on OpenSSL's libcrypto, using its RSA key objects and raw RSA operations.
#include "crypto.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace serwick {

namespace {

// Implements the crypto seam on libcrypto, where the opaque key handle is an RSA object under
// another pointer type, so rsa_of only casts back and no wrapper is allocated. rsa_new hands out
// the object and rsa_free ends its life; the operations in between pass on libcrypto's own return
// values, negative on failure. Digests and key generation need no key from the caller. All of it
// is reached through the constant table that crypto_openssl returns.
RSA* rsa_of(rsa_key* key) { return reinterpret_cast<RSA*>(key); }
const RSA* rsa_of(const rsa_key* key) { return reinterpret_cast<const RSA*>(key); }

bool digest(const EVP_MD* md, const uint8_t* data, size_t length, uint8_t* out) {
  unsigned size = 0;
  // Callers provide 32 bytes, the length of both digests; any other reported size counts as
  // failure.
  return md != nullptr && EVP_Digest(data, length, out, &size, md, nullptr) == 1 && size == 32;
}

bool sha256(const uint8_t* data, size_t length, uint8_t out[32]) { return digest(EVP_sha256(), data, length, out); }
bool sm3(const uint8_t* data, size_t length, uint8_t out[32]) { return digest(EVP_sm3(), data, length, out); }

rsa_key* rsa_new(const uint8_t* n, size_t n_length, const uint8_t* e, size_t e_length, const uint8_t* d,
                 size_t d_length) {
  RSA* rsa = RSA_new();
  BIGNUM* bn_n = BN_bin2bn(n, static_cast<int>(n_length), nullptr);
  BIGNUM* bn_e = BN_bin2bn(e, static_cast<int>(e_length), nullptr);
  BIGNUM* bn_d = d != nullptr ? BN_bin2bn(d, static_cast<int>(d_length), nullptr) : nullptr;
  // RSA_set0_key takes ownership of the numbers when it succeeds, so it comes last in the chain
  // and they are freed here only if it was not reached or failed. The free functions accept null.
  if (rsa == nullptr || bn_n == nullptr || bn_e == nullptr || (d != nullptr && bn_d == nullptr) ||
      RSA_set0_key(rsa, bn_n, bn_e, bn_d) != 1) {
    BN_free(bn_n);
    BN_free(bn_e);
    // Overwrites the private exponent before giving its memory back.
    BN_clear_free(bn_d);
    RSA_free(rsa);
    return nullptr;
  }
  return reinterpret_cast<rsa_key*>(rsa);
}

void rsa_free(rsa_key* key) { RSA_free(rsa_of(key)); }
int rsa_size(const rsa_key* key) { return RSA_size(rsa_of(key)); }

// Without padding the input must fill the modulus exactly: for a 256-byte key, 255 bytes need a
// leading zero from the caller.
bool sized(const rsa_key* key, size_t in_length) { return in_length == static_cast<size_t>(RSA_size(rsa_of(key))); }

int private_raw(rsa_key* key, const uint8_t* in, size_t in_length, uint8_t* out) {
  if (!sized(key, in_length)) return -1;
  // With no padding this is the bare private-key operation. libcrypto itself refuses a value not
  // below n, so only the length is checked here.
  return RSA_private_encrypt(static_cast<int>(in_length), in, out, rsa_of(key), RSA_NO_PADDING);
}

int public_raw(rsa_key* key, const uint8_t* in, size_t in_length, uint8_t* out) {
  if (!sized(key, in_length)) return -1;
  // The bare public-key operation, which undoes private_raw.
  return RSA_public_decrypt(static_cast<int>(in_length), in, out, rsa_of(key), RSA_NO_PADDING);
}

int public_encrypt_pkcs1(rsa_key* key, const uint8_t* in, size_t in_length, uint8_t* out) {
  // libcrypto enforces the room for padding: at most 245 message bytes for a 256-byte modulus.
  return RSA_public_encrypt(static_cast<int>(in_length), in, out, rsa_of(key), RSA_PKCS1_PADDING);
}

int private_decrypt_pkcs1(rsa_key* key, const uint8_t* in, size_t in_length, uint8_t* out) {
  return RSA_private_decrypt(static_cast<int>(in_length), in, out, rsa_of(key), RSA_PKCS1_PADDING);
}

bool rsa_generate(unsigned bits, uint8_t* n, uint8_t* d) {
  RSA* rsa = RSA_new();
  BIGNUM* e = BN_new();
  // RSA_F4 is the exponent 65537 that the seam promises.
  bool ok = rsa != nullptr && e != nullptr && BN_set_word(e, RSA_F4) == 1 &&
            RSA_generate_key_ex(rsa, static_cast<int>(bits), e, nullptr) == 1;
  if (ok) {
    const BIGNUM* bn_n = nullptr;
    const BIGNUM* bn_d = nullptr;
    // The numbers are only lent and belong to rsa, so they must be copied out before RSA_free and
    // not freed here.
    RSA_get0_key(rsa, &bn_n, nullptr, &bn_d);
    const int size = static_cast<int>(bits / 8);
    // Pads on the left and returns -1 if the number does not fit. A 255-byte d thus gets one zero
    // byte in front.
    ok = BN_bn2binpad(bn_n, n, size) == size && BN_bn2binpad(bn_d, d, size) == size;
  }
  BN_free(e);
  RSA_free(rsa);
  return ok;
}

void print_public(const rsa_key* key, FILE* out) {
  // A key object without d, so only the modulus and exponent can be printed.
  const BIGNUM* n = nullptr;
  const BIGNUM* e = nullptr;
  RSA_get0_key(rsa_of(key), &n, &e, nullptr);
  RSA* pub = RSA_new();
  // RSA_set0_key takes over what it is given, so pub gets duplicates and key keeps its own n and
  // e.
  if (pub != nullptr && RSA_set0_key(pub, BN_dup(n), BN_dup(e), nullptr) == 1) RSA_print_fp(out, pub, 0);
  RSA_free(pub);
}

// Matched by position with the fields of crypto_backend; keep the order the same.
constexpr crypto_backend backend{
    "openssl",   sha256,     sm3,         rsa_new, rsa_free, rsa_size, private_raw, public_raw, public_encrypt_pkcs1,
    private_decrypt_pkcs1, rsa_generate, print_public,
};

}  // namespace

const crypto_backend& crypto_openssl() { return backend; }

}  // namespace serwick
