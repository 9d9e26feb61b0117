/*
 * Draws challenges and checks the answers to them with plain RSA on OpenSSL big numbers. A
 * response passes when, raised to 65537 modulo the key's modulus, it gives the challenge back,
 * which takes the private key to arrange. Numbers are byte strings with the highest byte first.
 */
#include "chip_auth.h"

#include <algorithm>
#include <memory>
#include <openssl/bn.h>

namespace bootsim {

namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn from_bytes(std::span<const uint8_t> bytes) {
  return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

}  // namespace

bool key_present(std::span<const uint8_t> key_block) {
  // The size is tested first, so the comparison cannot run past a short block.
  return key_block.size() >= kKeyMarkerOffset + kKeyMarker.size() &&
         std::equal(kKeyMarker.begin(), kKeyMarker.end(), key_block.begin() + kKeyMarkerOffset);
}

std::optional<Challenge> make_challenge(const uint8_t* modulus) {
  Challenge out{};
  Bn value(BN_new());
  Bn bound(BN_new());
  // The bound starts as a power of two that keeps the top bit clear. A smaller modulus replaces
  // it, because a result modulo n can never equal a challenge of n or more.
  bool ok = value && bound && BN_set_bit(bound.get(), 8 * kKeyBytes - 1) == 1;
  if (ok && modulus != nullptr) {
    Bn n = from_bytes({modulus, kKeyBytes});
    ok = n != nullptr;
    if (ok && BN_cmp(n.get(), bound.get()) < 0) ok = BN_copy(bound.get(), n.get()) != nullptr;
  }
  ok = ok && !BN_is_zero(bound.get()) && BN_rand_range(value.get(), bound.get()) == 1;
  // Zero would be answered by the response zero without any key.
  if (!ok || BN_is_zero(value.get())) return std::nullopt;
  BN_bn2binpad(value.get(), out.data(), static_cast<int>(out.size()));
  return out;
}

bool response_matches(std::span<const uint8_t> modulus, const Challenge& challenge,
                      std::span<const uint8_t> response) {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn n = from_bytes(modulus);
  Bn r = from_bytes(response);
  Bn e(BN_new());
  Bn m(BN_new());
  if (!ctx || !n || !r || !e || !m || BN_is_zero(n.get()) || !BN_set_word(e.get(), 65537)) return false;
  // Without this, r + n would pass wherever r does.
  if (BN_cmp(r.get(), n.get()) >= 0) return false;
  if (BN_mod_exp(m.get(), r.get(), e.get(), n.get(), ctx.get()) != 1) return false;
  Challenge got{};
  // Padded to full width, so a result with leading zero bytes still compares equal.
  if (BN_bn2binpad(m.get(), got.data(), static_cast<int>(got.size())) < 0) return false;
  return got == challenge;
}

}  // namespace bootsim
