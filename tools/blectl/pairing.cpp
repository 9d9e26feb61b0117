/*
 * Encrypts the link in two stages. encrypt_link asks for the link's addresses, looks up the bond
 * kept for that lock and lets present() answer the lock's challenge with it. If there is no bond,
 * or the lock no longer knows it, the code pairs anew and stores the bond that comes back. Nullopt
 * together with a filled WHY means failure; present() also returns nullopt with WHY empty to ask
 * for pairing.
 */
#include "pairing.h"

#include <algorithm>

#include "aes128.h"
#include "bond_file.h"

namespace blectl {

namespace {

constexpr uint8_t kEncrypted = 0x00, kNoBond = 0x03;
constexpr size_t kAddressLen = 6, kKeyLen = 16;

// Reads byte 1, so the answer must have at least two bytes. A status that is neither 0x00 nor 0x02
// counts as refused.
LinkSecurity status_of(const Bytes& answer) {
  return answer[1] == kEncrypted ? LinkSecurity::Encrypted
         : answer[1] == 0x02     ? LinkSecurity::NotConnected
                                 : LinkSecurity::Refused;
}

// Presents BOND: F2 IDENTITY, the lock's challenge, its AES-128 under the key. Nullopt when the
// lock holds no such bond any more (or the link failed: WHY is set then).
std::optional<LinkSecurity> present(Session& s, const BleBond& bond, std::string* why) {
  auto challenge = s.att.resume(Bytes(bond.identity.begin(), bond.identity.end()), why);
  if (!challenge) return std::nullopt;
  // A first byte other than F2 marks a status instead of a challenge. Only kNoBond becomes
  // nullopt, which leads the caller to pair.
  if ((*challenge)[0] != 0xF2) return (*challenge)[1] == kNoBond ? std::nullopt : std::optional(status_of(*challenge));
  if (challenge->size() != 1 + kKeyLen) return LinkSecurity::Refused;
  Bytes response(kKeyLen);
  AES128_ECB_encrypt(challenge->data() + 1, bond.ltk.data(), response.data());
  auto answer = s.att.prove(response, why);
  if (!answer) return std::nullopt;
  return status_of(*answer);
}

}  // namespace

std::optional<LinkSecurity> encrypt_link(Session& s, const std::string& bonds_path, std::string* why) {
  auto link = s.att.link(why);
  if (!link) return std::nullopt;
  // One leading byte and two addresses make 13 bytes; the lock's address is the first, in bytes 1
  // to 6.
  if (link->size() != 1 + 2 * kAddressLen) return LinkSecurity::NotConnected;
  BleAddress lock{};
  std::copy_n(link->begin() + 1, kAddressLen, lock.begin());
  std::vector<BleBond> bonds;
  if (!bonds_path.empty()) {
    auto held = read_bonds(bonds_path, why);
    if (!held) return std::nullopt;
    bonds = std::move(*held);
  }
  const auto mine = std::find_if(bonds.begin(), bonds.end(), [&](const BleBond& b) { return b.lock == lock; });
  if (mine != bonds.end()) {
    // An older text in WHY would make a forgotten bond look like a failed link below, and pairing
    // would not be tried.
    why->clear();
    auto r = present(s, *mine, why);
    if (r || !why->empty()) return r;
  }
  // No bond, or the lock forgot it (a factory reset): pair anew.
  auto answer = s.att.pair(why);
  if (!answer) return std::nullopt;
  const LinkSecurity result = status_of(*answer);
  // Only an answer of 24 bytes carries a bond: two leading bytes, the identity in bytes 2 to 7 and
  // the key in bytes 8 to 23.
  if (result == LinkSecurity::Encrypted && answer->size() == 2 + kAddressLen + kKeyLen && !bonds_path.empty()) {
    BleBond b{lock, {}, {}};
    std::copy_n(answer->begin() + 2, kAddressLen, b.identity.begin());
    std::copy_n(answer->begin() + 2 + kAddressLen, kKeyLen, b.ltk.begin());
    if (!keep_bond(bonds_path, b, why)) return std::nullopt;
  }
  return result;
}

}  // namespace blectl
