// Protocol A's secrets on the phone side: the device key and the unlock password, from options or
// from a file of "key=" and "password=" lines (the format the build's provisioning file and
// lockkey use). A password is six characters as they are, or twelve hexadecimal digits.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace phone {

using Key = std::array<uint8_t, 16>;
using Password = std::array<uint8_t, 6>;

struct Secrets {
  std::optional<Key> key;
  std::optional<Password> password;
  std::string address;  // the lock's BLE address, when the file names it
};

std::optional<Key> parse_key(const std::string& hex);
std::optional<Password> parse_password(const std::string& text);
// Reads FILE; false with a reason when it cannot be read or a line is malformed.
bool read_secrets(const std::string& path, Secrets& out, std::string* error);
std::string hex(const uint8_t* data, size_t n);
// As a secrets file writes it: six printable characters as they are, otherwise hexadecimal.
std::string format_password(const Password& p);

}  // namespace phone
