// Test helper on the host: a fresh RSA-2048 key as the two raw numbers the library takes
// (private exponent and modulus, 256 bytes each, big-endian), for the program run under Wine.
//
//   wine_key_files D_FILE N_FILE
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>

namespace {

bool write_number(EVP_PKEY* key, const char* name, const char* path) {
  BIGNUM* number = nullptr;
  unsigned char bytes[256];
  bool ok = EVP_PKEY_get_bn_param(key, name, &number) == 1 &&
            BN_bn2binpad(number, bytes, sizeof bytes) == static_cast<int>(sizeof bytes);
  BN_clear_free(number);
  FILE* f = ok ? std::fopen(path, "wb") : nullptr;
  ok = f && std::fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes;
  if (f) ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wine_key_files D_FILE N_FILE\n");
    return 2;
  }
  EVP_PKEY* key = EVP_RSA_gen(2048);
  bool ok = key && write_number(key, OSSL_PKEY_PARAM_RSA_D, argv[1]) && write_number(key, OSSL_PKEY_PARAM_RSA_N, argv[2]);
  EVP_PKEY_free(key);
  return ok ? 0 : 1;
}
