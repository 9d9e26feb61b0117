// blectl's bonds: for each lock, by its address, the identity address the lock knows this phone
// by and the long-term key pairing gave. One line per lock, "LOCK IDENTITY KEY": addresses as
// c0:4c:0c:53:10:01 (most significant byte first), the key as 32 hexadecimal digits. The file
// holds keys: it is created readable and writable by its owner only (0600), refused when others
// may read it, and replaced whole (a new file renamed over it), so it is never left half-written.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "phone_secrets.h"

namespace blectl {

using BleAddress = std::array<uint8_t, 6>;  // least significant byte first, as on the air

struct BleBond {
  BleAddress lock{};
  BleAddress identity{};
  phone::Key ltk{};
};

std::string address_text(const BleAddress& a);
std::optional<BleAddress> parse_address(const std::string& text);

// The bonds of FILE; none when it does not exist. Nullopt with a reason when it cannot be read,
// is malformed or others may read it.
std::optional<std::vector<BleBond>> read_bonds(const std::string& path, std::string* error);
// Stores BOND for its lock in FILE, replacing the lock's earlier bond.
bool keep_bond(const std::string& path, const BleBond& bond, std::string* error);

}  // namespace blectl
