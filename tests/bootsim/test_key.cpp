/*
 * Plays the host's part in the challenge with bare RSA: numbers are held as 256-byte big-endian
 * strings, and a signature is one modular exponentiation with no padding scheme. Key pairs are
 * made on first request and kept for the life of the process, so an index means the same key in
 * each test.
 */
#include "test_key.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <stdexcept>

#include "chip_auth.h"

namespace bootsim_test {

namespace {

// Pads with leading zeros, so a small number still fills the field: 1 becomes 255 zero bytes and
// 0x01.
std::vector<uint8_t> to_bytes(const BIGNUM* b) {
  std::vector<uint8_t> out(256);
  BN_bn2binpad(b, out.data(), 256);
  return out;
}

TestKey generate() {
  EVP_PKEY* pkey = EVP_RSA_gen(2048);
  if (pkey == nullptr) throw std::runtime_error("RSA key generation failed");
  BIGNUM* n = nullptr;
  BIGNUM* d = nullptr;
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &d);
  TestKey key{to_bytes(n), to_bytes(d)};
  BN_free(n);
  BN_free(d);
  EVP_PKEY_free(pkey);
  return key;
}

}  // namespace

std::vector<uint8_t> TestKey::sign(const std::vector<uint8_t>& challenge) const {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* c = BN_bin2bn(challenge.data(), static_cast<int>(challenge.size()), nullptr);
  BIGNUM* n = BN_bin2bn(modulus.data(), 256, nullptr);
  BIGNUM* d = BN_bin2bn(private_exponent.data(), 256, nullptr);
  BIGNUM* r = BN_new();
  BN_mod_exp(r, c, d, n, ctx);
  std::vector<uint8_t> out = to_bytes(r);
  BN_free(r);
  BN_clear_free(d);
  BN_free(n);
  BN_free(c);
  BN_CTX_free(ctx);
  return out;
}

std::vector<uint8_t> TestKey::key_block() const {
  // Bytes outside the modulus and the marker stay 0xFF.
  std::vector<uint8_t> block(512, 0xFF);
  std::copy(modulus.begin(), modulus.end(), block.begin());
  std::copy(bootsim::kKeyMarker.begin(), bootsim::kKeyMarker.end(), block.begin() + bootsim::kKeyMarkerOffset);
  return block;
}

const TestKey& test_key(int index) {
  static std::mutex m;
  static std::map<int, TestKey> keys;
  std::lock_guard<std::mutex> lock(m);
  auto it = keys.find(index);
  // Generated under the lock, so an index never gets two keys. Map entries do not move, so
  // references handed out earlier stay valid.
  if (it == keys.end()) it = keys.emplace(index, generate()).first;
  return it->second;
}

}  // namespace bootsim_test
