/*
 * Makes RSA-2048 key pairs with OpenSSL and hands them out as raw 256-byte numbers and as PEM
 * text. The first call of test_key runs generate twice and keeps both pairs for the life of the
 * program, so later calls cost nothing. generate takes both PEM forms from pem_of, while
 * rsa_public works on plain byte strings and needs no stored key.
 */
#include "test_keys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace serwick_test {

namespace {

std::string pem_of(RSA* rsa, bool pkcs8) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (pkcs8) {
    // EVP_PKEY_set1_RSA takes its own reference, so freeing the wrapper leaves the caller's rsa
    // usable.
    EVP_PKEY* key = EVP_PKEY_new();
    EVP_PKEY_set1_RSA(key, rsa);
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    EVP_PKEY_free(key);
  } else {
    PEM_write_bio_RSAPrivateKey(bio, rsa, nullptr, nullptr, 0, nullptr, nullptr);
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // The text is copied here because data points into the BIO's own buffer, which BIO_free
  // releases.
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

key_pair generate() {
  key_pair k;
  RSA* rsa = RSA_new();
  BIGNUM* e = BN_new();
  BN_set_word(e, RSA_F4);
  if (RSA_generate_key_ex(rsa, 2048, e, nullptr) != 1) throw std::runtime_error("key generation");
  const BIGNUM* n = nullptr;
  const BIGNUM* d = nullptr;
  // n and d stay owned by rsa, so they must be copied out before RSA_free.
  RSA_get0_key(rsa, &n, nullptr, &d);
  k.n.resize(256);
  k.d.resize(256);
  BN_bn2binpad(n, k.n.data(), 256);
  BN_bn2binpad(d, k.d.data(), 256);
  k.pem_pkcs1 = pem_of(rsa, false);
  k.pem_pkcs8 = pem_of(rsa, true);
  BN_free(e);
  RSA_free(rsa);
  return k;
}

}  // namespace

const key_pair& test_key(int which) {
  static const key_pair keys[2] = {generate(), generate()};
  return keys[which];
}

std::vector<uint8_t> rsa_public(const std::vector<uint8_t>& n, const std::vector<uint8_t>& x) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* bn_n = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM* bn_x = BN_bin2bn(x.data(), static_cast<int>(x.size()), nullptr);
  BIGNUM* e = BN_new();
  BIGNUM* r = BN_new();
  BN_set_word(e, RSA_F4);
  BN_mod_exp(r, bn_x, e, bn_n, ctx);
  std::vector<uint8_t> out(256);
  // Pads with leading zeros: a result of 1 becomes 255 zero bytes and then 0x01.
  BN_bn2binpad(r, out.data(), 256);
  BN_free(r);
  BN_free(e);
  BN_free(bn_x);
  BN_free(bn_n);
  BN_CTX_free(ctx);
  return out;
}

std::string write_temp_file(const std::string& name, const std::string& text) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/serwick-" + std::to_string(getpid()) + "-" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("temp file");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

}  // namespace serwick_test
