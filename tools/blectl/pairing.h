// Encrypting blectl's link: with the bond kept for this lock (the lock's challenge answered with
// the long-term key, which never goes over the link), else by pairing anew and keeping the bond
// the lock gives.
#pragma once
#include <optional>
#include <string>

#include "session.h"

namespace blectl {

enum class LinkSecurity : uint8_t { Encrypted = 0, Refused = 1, NotConnected = 2 };

// Nullopt with WHY when the link failed or the bond file could not be read or written.
std::optional<LinkSecurity> encrypt_link(Session& s, const std::string& bonds_path, std::string* why);

}  // namespace blectl
