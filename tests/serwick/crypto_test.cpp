// Both crypto backends against known vectors and against each other, and the signing routine
// on each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "authentication.h"
#include "crypto.h"
#include "default_key.h"
#include "rsa_keys.h"
#include "test_keys.h"

using bytes = std::vector<uint8_t>;
using serwick::crypto_backend;

namespace {

// Reads two digits at a time; a single digit left at the end is ignored. On a space, stepping back
// by one and then adding the loop's two moves on by exactly one character.
bytes hex(const char* text) {
  bytes out;
  for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2) {
    if (text[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
  }
  return out;
}

// The addresses serve as test parameters and also as identities: a test finds the other backend by
// comparing its own pointer with the first entry.
const crypto_backend* const backends[] = {&serwick::crypto_openssl(), &serwick::crypto_gcrypt()};

class Backend : public ::testing::TestWithParam<const crypto_backend*> {};

// The result becomes part of the test name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
std::string backend_name(const ::testing::TestParamInfo<const crypto_backend*>& info) { return info.param->name; }

}  // namespace

TEST_P(Backend, DigestVectors) {
  const crypto_backend& c = *GetParam();
  const auto* abc = reinterpret_cast<const uint8_t*>("abc");
  bytes out(32);
  ASSERT_TRUE(c.sm3(abc, 3, out.data()));
  EXPECT_EQ(out, hex("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"));
  ASSERT_TRUE(c.sha256(abc, 3, out.data()));
  EXPECT_EQ(out, hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  // SM3 of 64 bytes "abcd" x 16, the standard's second example.
  std::string block;
  for (int i = 0; i < 16; ++i) block += "abcd";
  ASSERT_TRUE(c.sm3(reinterpret_cast<const uint8_t*>(block.data()), block.size(), out.data()));
  EXPECT_EQ(out, hex("debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"));
}

TEST_P(Backend, RawOperationsAgreeWithTheOtherBackend) {
  const crypto_backend& mine = *GetParam();
  // With two entries, whichever is not the parameter is the other, so the suite runs the exchange
  // in both directions.
  const crypto_backend& other = GetParam() == backends[0] ? *backends[1] : *backends[0];
  bytes n(256), d(256);
  ASSERT_TRUE(mine.rsa_generate(2048, n.data(), d.data()));
  // The public exponent 65537, high byte first.
  const uint8_t e[] = {1, 0, 1};
  serwick::rsa_key* my_private = mine.rsa_new(n.data(), n.size(), e, 3, d.data(), d.size());
  serwick::rsa_key* their_private = other.rsa_new(n.data(), n.size(), e, 3, d.data(), d.size());
  // Without a private exponent the same call makes a public-only key.
  serwick::rsa_key* their_public = other.rsa_new(n.data(), n.size(), e, 3, nullptr, 0);
  ASSERT_NE(my_private, nullptr);
  ASSERT_NE(their_private, nullptr);
  ASSERT_NE(their_public, nullptr);
  EXPECT_EQ(mine.rsa_size(my_private), 256);

  bytes message(256);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 17 + 3);
  // A raw operation needs a number below the modulus. A 2048-bit modulus has its top bit set, so a
  // leading 0x01 is always small enough.
  message[0] = 0x01;
  bytes signed_mine(256), signed_theirs(256), back(256);
  ASSERT_EQ(mine.private_raw(my_private, message.data(), 256, signed_mine.data()), 256);
  ASSERT_EQ(other.private_raw(their_private, message.data(), 256, signed_theirs.data()), 256);
  // Raw RSA has no random padding, so both backends must give identical bytes. PKCS #1 encryption
  // is randomised, which is why it is checked further down by a round trip instead.
  EXPECT_EQ(signed_mine, signed_theirs);
  ASSERT_EQ(other.public_raw(their_public, signed_mine.data(), 256, back.data()), 256);
  EXPECT_EQ(back, message);

  // Inputs the raw operation refuses: not below n, or not of the modulus size.
  bytes too_large(256, 0xFF);
  // 256 bytes of 0xFF are the largest number of that size, so they are not below any 2048-bit
  // modulus.
  EXPECT_LT(mine.private_raw(my_private, too_large.data(), 256, back.data()), 0);
  EXPECT_LT(mine.public_raw(my_private, message.data(), 255, back.data()), 0);

  // PKCS #1 v1.5 across the backends.
  const bytes secret{'l', 'o', 'c', 'k'};
  bytes sealed(256), opened(256);
  ASSERT_EQ(other.public_encrypt_pkcs1(their_public, secret.data(), secret.size(), sealed.data()), 256);
  ASSERT_EQ(mine.private_decrypt_pkcs1(my_private, sealed.data(), sealed.size(), opened.data()), 4);
  EXPECT_EQ(bytes(opened.begin(), opened.begin() + 4), secret);

  // Each key goes back to the backend that made it, because the two libraries use different
  // structures behind rsa_key.
  mine.rsa_free(my_private);
  other.rsa_free(their_private);
  other.rsa_free(their_public);
}

TEST_P(Backend, SignChallengeWithSelfCheck) {
  const crypto_backend& c = *GetParam();
  const auto& a = serwick_test::test_key(0);
  const auto& b = serwick_test::test_key(1);
  bytes challenge(256, 0x5A);
  uint8_t* response = nullptr;
  size_t length = 0;
  // The signing routine reports on standard output, so capture has to start before the call and
  // end before the text is examined.
  testing::internal::CaptureStdout();
  ASSERT_EQ(serwick::sign_challenge(c, a.d.data(), 256, a.n.data(), 256, challenge.data(), 256, &response, &length), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(length, 256u);
  // Applying the public key to the signature must give back the challenge. This uses the test
  // helper rather than the backend under test.
  EXPECT_EQ(serwick_test::rsa_public(a.n, bytes(response, response + length)), challenge);
  std::free(response);
  EXPECT_NE(printed.find("prikey_encrypt:Begin RSA_private_encrypt ...\n"), std::string::npos);
  EXPECT_NE(printed.find("pubkey_decrypt:Begin RSA_public_decrypt ...\n"), std::string::npos);
  // The printed key is the public one: modulus and exponent, never the private exponent.
  EXPECT_EQ(printed.find("privateExponent"), std::string::npos);
  // Leaving out the first letter matches both "Private-Key" and "private-Key".
  EXPECT_EQ(printed.find("rivate-Key"), std::string::npos);

  response = nullptr;
  // The private exponent of one key with the modulus of another gives a signature that the public
  // key does not undo. The self-check must catch this and hand out no buffer.
  EXPECT_EQ(serwick::sign_challenge(c, b.d.data(), 256, a.n.data(), 256, challenge.data(), 256, &response, &length), -1);
  EXPECT_EQ(response, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Both, Backend, ::testing::ValuesIn(backends), backend_name);

// Walks the holder through its order of use: create, generate, load the pair, then encrypt and
// decrypt. The two result buffers belong to the caller and are released with free, apart from the
// holder itself.
TEST(KeyHolder, GeneratesAndRoundTripsPkcs1) {
  serwick::rsa_keys* keys = serwick::rsa_keys_create(serwick::crypto_openssl());
  ASSERT_NE(keys, nullptr);
  const serwick::rsa_keys_ops& ops = *keys->ops;
  ASSERT_EQ(ops.keys_generate(keys), 0);
  EXPECT_EQ(keys->n_length, 256u);
  testing::internal::CaptureStdout();
  ASSERT_EQ(ops.keys_load_pair(keys), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Modulus"), std::string::npos);
  EXPECT_EQ(printed.find("privateExponent"), std::string::npos);
  const bytes message{1, 2, 3};
  uint8_t* sealed = nullptr;
  uint8_t* opened = nullptr;
  size_t sealed_length = 0, opened_length = 0;
  ASSERT_EQ(ops.pubkey_encrypt(keys, message.data(), message.size(), &sealed, &sealed_length), 0);
  ASSERT_EQ(ops.prikey_decrypt(keys, sealed, sealed_length, &opened, &opened_length), 0);
  EXPECT_EQ(bytes(opened, opened + opened_length), message);
  std::free(sealed);
  std::free(opened);
  serwick::rsa_keys_destroy(keys);
}

TEST(DefaultKey, ReadFromPemFileNamedBySetting) {
  const auto& key = serwick_test::test_key(0);
  uint8_t n[256], d[256];
  // Clears a value inherited from the environment, so the first read really runs without the
  // setting.
  unsetenv("SERWICK_DEFAULT_KEY");
  EXPECT_FALSE(serwick::default_key_read(n, d));
  for (const std::string* pem : {&key.pem_pkcs1, &key.pem_pkcs8}) {
    // setenv copies its argument, so the temporary path string may end with this statement. Both
    // PEM forms must yield the same n and d.
    setenv("SERWICK_DEFAULT_KEY", serwick_test::write_temp_file("key.pem", *pem).c_str(), 1);
    ASSERT_TRUE(serwick::default_key_read(n, d));
    EXPECT_EQ(bytes(n, n + 256), key.n);
    EXPECT_EQ(bytes(d, d + 256), key.d);
  }
  setenv("SERWICK_DEFAULT_KEY", serwick_test::write_temp_file("public.pem", "-----BEGIN PUBLIC KEY-----\nMAA=\n-----END PUBLIC KEY-----\n").c_str(), 1);
  EXPECT_FALSE(serwick::default_key_read(n, d));
  setenv("SERWICK_DEFAULT_KEY", "/nonexistent/serwick.pem", 1);
  EXPECT_FALSE(serwick::default_key_read(n, d));
  unsetenv("SERWICK_DEFAULT_KEY");

  // Damaged key text: truncated body and a number longer than the room for it.
  std::string cut = key.pem_pkcs1;
  // Removes 200 characters from the middle, which leaves the BEGIN and END lines in place but
  // breaks the encoded body.
  cut.erase(cut.size() / 2, 200);
  EXPECT_FALSE(serwick::rsa_pem_parse(cut.data(), cut.size(), n, d, 256));
  // The modulus needs 256 bytes. With a capacity of 128 the parser must refuse it rather than
  // write past these arrays.
  uint8_t small_n[128], small_d[128];
  EXPECT_FALSE(serwick::rsa_pem_parse(key.pem_pkcs1.data(), key.pem_pkcs1.size(), small_n, small_d, 128));
}
