/*
 * Turns bond records into lines of text and back. keep_bond reads the whole list through
 * read_bonds, swaps in the one record and writes everything out again, so a file that read_bonds
 * refuses also stops a new bond from being stored. address_text and parse_address have to agree on
 * byte order, since every stored address passes through both.
 */
#include "bond_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace blectl {

// The array is printed from its last byte down, so a[5] = 0xc0 gives a text starting "c0:".
// Seventeen characters and the terminator fill the buffer exactly.
std::string address_text(const BleAddress& a) {
  char b[18];
  std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", a[5], a[4], a[3], a[2], a[1], a[0]);
  return b;
}

// Byte i of the text starts at 3 * i and lands in a[5 - i]. Both digits are checked before
// std::stoul, which would otherwise throw on letters or accept a sign or a space.
std::optional<BleAddress> parse_address(const std::string& text) {
  if (text.size() != 17) return std::nullopt;
  BleAddress a{};
  for (size_t i = 0; i < 6; i++) {
    if ((i < 5 && text[3 * i + 2] != ':') || !std::isxdigit(static_cast<unsigned char>(text[3 * i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[3 * i + 1])))
      return std::nullopt;
    a[5 - i] = static_cast<uint8_t>(std::stoul(text.substr(3 * i, 2), nullptr, 16));
  }
  return a;
}

std::optional<std::vector<BleBond>> read_bonds(const std::string& path, std::string* error) {
  std::vector<BleBond> bonds;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    // A missing file counts as an empty list, which lets keep_bond create the first one.
    if (errno == ENOENT) return bonds;
    if (error) *error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    if (error) *error = path + ": others may read these keys; make it private (chmod 600)";
    return std::nullopt;
  }
  std::ifstream in(path);
  if (!in) {
    if (error) *error = path + ": cannot be read";
    return std::nullopt;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); n++) {
    std::istringstream words(line);
    std::string lock, identity, key, extra;
    if (!(words >> lock)) continue;  // an empty line
    auto l = parse_address(lock);
    auto i = (words >> identity) ? parse_address(identity) : std::nullopt;
    auto k = (words >> key) ? phone::parse_key(key) : std::nullopt;
    // One bad line refuses the whole file; skipping it would make keep_bond's rewrite drop that
    // bond.
    if (!l || !i || !k || (words >> extra)) {
      if (error) *error = path + ":" + std::to_string(n) + ": expected LOCK IDENTITY KEY";
      return std::nullopt;
    }
    bonds.push_back({*l, *i, *k});
  }
  return bonds;
}

bool keep_bond(const std::string& path, const BleBond& bond, std::string* error) {
  auto bonds = read_bonds(path, error);
  if (!bonds) return false;
  std::erase_if(*bonds, [&](const BleBond& b) { return b.lock == bond.lock; });
  bonds->push_back(bond);
  std::string text;
  for (const auto& b : *bonds)
    text += address_text(b.lock) + " " + address_text(b.identity) + " " + phone::hex(b.ltk.data(), b.ltk.size()) + "\n";
  const std::string tmp = path + ".new";
  // A leftover from an interrupted run would make O_EXCL fail.
  unlink(tmp.c_str());
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // A short write counts as failure, and the data is synced before the rename makes it the real
  // file.
  const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!written || rename(tmp.c_str(), path.c_str()) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace blectl
