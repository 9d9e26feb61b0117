/*
 * Turns text into the device key, password and address, from single values or from a file of
 * name=value lines, and a password back into text. Blanks around a value are dropped before it is
 * judged, and the file reader stops at the first bad line with its path and number.
 */
#include "phone_secrets.h"

#include <fstream>

#include "hex_text.h"

namespace phone {

namespace {

// Wants exactly two digits for each byte, in either case: "3f" gives 3 << 4 | 15 = 63. OUT may be
// partly written on failure.
bool hex_bytes(const std::string& s, uint8_t* out, size_t n) {
  if (s.size() != 2 * n) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned v = 0;
    for (int k = 0; k < 2; k++) {
      const char c = s[2 * i + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

std::optional<Key> parse_key(const std::string& text) {
  Key k{};
  if (!hex_bytes(trim(text), k.data(), k.size())) return std::nullopt;
  return k;
}

std::optional<Password> parse_password(const std::string& text) {
  const std::string t = trim(text);
  Password p{};
  // Length decides the form, so "123456" is taken as six characters, not as digits of a number.
  if (t.size() == p.size()) {
    for (size_t i = 0; i < p.size(); i++) p[i] = static_cast<uint8_t>(t[i]);
    return p;
  }
  if (!hex_bytes(t, p.data(), p.size())) return std::nullopt;
  return p;
}

bool read_secrets(const std::string& path, Secrets& out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = path + ": cannot be read";
    return false;
  }
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    n++;
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    // Splits at the first '=', so a value may hold more of them. A line without one gets an empty
    // value, which each of the three names refuses.
    const auto eq = t.find('=');
    const std::string name = eq == std::string::npos ? t : trim(t.substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : t.substr(eq + 1);
    bool ok = false;
    // Values are stored as they are read: a repeated name replaces the earlier value, and OUT may
    // be partly filled on false.
    if (name == "key") ok = (out.key = parse_key(value)).has_value();
    else if (name == "password") ok = (out.password = parse_password(value)).has_value();
    else if (name == "address") ok = (out.address = trim(value)).size() == 17;  // the lock's, as lockkey names it
    if (!ok) {
      if (error) *error = path + ":" + std::to_string(n) + ": expected key=<32 hex digits>, password=<6 characters or 12 hex digits> or address=<AA:BB:CC:DD:EE:FF>";
      return false;
    }
  }
  return true;
}

std::string hex(const uint8_t* data, size_t n) { return cli::hex_text({data, n}); }

std::string format_password(const Password& p) {
  // A space at either end would be lost to trim on reading back; one such byte turns the whole
  // password into digits.
  for (uint8_t c : p)
    if (c <= ' ' || c > '~' || c == '#') return hex(p.data(), p.size());
  return std::string(p.begin(), p.end());
}

}  // namespace phone
