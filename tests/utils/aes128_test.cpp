// The firmware's AES-128 against the standard's worked examples and against OpenSSL.
#include "aes128.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <random>
#include <string>

namespace {

using Block = std::array<uint8_t, 16>;

// Needs 32 hex digits and ignores what follows them: each pair becomes one byte in reading order,
// so "2b7e..." gives b[0] = 0x2b and b[1] = 0x7e.
Block hex(const std::string& s) {
  Block b{};
  for (size_t i = 0; i < 16; i++) b[i] = static_cast<uint8_t>(std::stoi(s.substr(2 * i, 2), nullptr, 16));
  return b;
}

// Reference result for a single block in either direction. ECB uses no IV, hence the null pointer
// for it.
Block openssl(const Block& in, const Block& key, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
  // With padding on, a decrypting update holds back the last block and n would be 0. With it off,
  // the update hands out all 16 bytes and no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Block out{};
  int n = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), 16), 1);
  EXPECT_EQ(n, 16);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(Aes128, StandardVectorsBothWays) {
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      // Appendix B cipher example and Appendix C.1 of FIPS-197.
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
  };
  for (const auto& c : cases) {
    const Block key = hex(c.key), plain = hex(c.plain), cipher = hex(c.cipher);
    Block out{};
    AES128_ECB_encrypt(plain.data(), key.data(), out.data());
    EXPECT_EQ(out, cipher) << c.key;
    AES128_ECB_decrypt(cipher.data(), key.data(), out.data());
    EXPECT_EQ(out, plain) << c.key;
  }
}

TEST(Aes128, AgreesWithOpensslOnRandomBlocksAndKeys) {
  // The fixed seed gives the same sequence on each run, so the index printed on a failure leads
  // back to the same key and block.
  std::mt19937 rng(20261218);
  for (int i = 0; i < 2000; i++) {
    Block key{}, in{};
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    Block enc{}, dec{};
    AES128_ECB_encrypt(in.data(), key.data(), enc.data());
    ASSERT_EQ(enc, openssl(in, key, true)) << i;
    // Decrypts the random block itself, not enc, so decryption is held against OpenSSL on its own
    // and not merely as the inverse of our encryption.
    AES128_ECB_decrypt(in.data(), key.data(), dec.data());
    ASSERT_EQ(dec, openssl(in, key, false)) << i;
  }
}

TEST(Aes128, OutputMayBeTheInput) {
  const Block key = hex("000102030405060708090a0b0c0d0e0f");
  Block b = hex("00112233445566778899aabbccddeeff");
  // Input and output are the same buffer: a routine that wrote output before it had read the whole
  // input would fail here. The decryption below starts from this result.
  AES128_ECB_encrypt(b.data(), key.data(), b.data());
  EXPECT_EQ(b, hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
  AES128_ECB_decrypt(b.data(), key.data(), b.data());
  EXPECT_EQ(b, hex("00112233445566778899aabbccddeeff"));
}

}  // namespace
