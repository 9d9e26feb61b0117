/*
 * Loads an RSA private key from PEM and copies its modulus and private exponent into fixed
 * 256-byte arrays. The checks run from file to key type to size before any number is exported, and
 * the OpenSSL objects are released by owning pointers on every return.
 */
#include "rsa_key_file.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

namespace flasher {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
// Clears the number's memory before freeing it, as one of the exported numbers is the private
// exponent.
struct BnClearFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};

// Big-endian, left-padded to the key size; false when the number does not fit.
bool export_number(EVP_PKEY* key, const char* name, std::array<uint8_t, kRsaKeyBytes>& out) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return false;
  std::unique_ptr<BIGNUM, BnClearFree> number(raw);
  // A number of 255 bytes gets one leading zero byte; one that is too long yields -1 and fails the
  // comparison.
  return BN_bn2binpad(number.get(), out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size());
}

}  // namespace

// OPENSSL_cleanse is used because a plain memset before destruction may be optimised away.
RsaKey::~RsaKey() { OPENSSL_cleanse(private_exponent.data(), private_exponent.size()); }

bool load_rsa_key(const std::string& path, RsaKey* out, std::string* error) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = "cannot open key file " + path;
    return false;
  }
  // With no callback or passphrase passed, OpenSSL's default prompts on the terminal for an
  // encrypted key.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    *error = "key file " + path + " holds no PEM RSA private key";
    return false;
  }
  if (EVP_PKEY_get_bits(key.get()) != static_cast<int>(kRsaKeyBytes * 8)) {
    *error = "key file " + path + " holds no RSA-2048 key";
    return false;
  }
  if (!export_number(key.get(), OSSL_PKEY_PARAM_RSA_N, out->modulus) ||
      !export_number(key.get(), OSSL_PKEY_PARAM_RSA_D, out->private_exponent)) {
    // The caller's record outlives this failure, so the exponent is wiped here and not left to the
    // destructor.
    OPENSSL_cleanse(out->private_exponent.data(), out->private_exponent.size());
    *error = "key file " + path + " holds an unusable RSA key";
    return false;
  }
  return true;
}

}  // namespace flasher
