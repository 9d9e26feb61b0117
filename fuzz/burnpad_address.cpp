// The download tool's address text: any text the operator types (or Conf.ini holds), read as the
// tool reads it. It is taken exactly when it is one to eight hexadecimal digits after an optional
// "0x", and then its value is those digits' value; anything else is refused and leaves the
// address alone.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "address_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the text and its NUL, so a read past the end is caught.
  char* text = static_cast<char*>(std::malloc(size + 1));
  for (size_t i = 0; i < size; i++) text[i] = static_cast<char>(data[i]);
  text[size] = '\0';
  constexpr uint32_t kUntouched = 0xA5A5A5A5u;
  uint32_t value = kUntouched;
  const bool taken = Worker_ParseAddress(text, &value);

  const std::string s(text);  // up to an embedded NUL, as the edit's text ends there
  const size_t at = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') ? 2 : 0;
  const std::string digits = s.substr(at);
  bool valid = !digits.empty() && digits.size() <= 8;
  for (char c : digits) valid = valid && std::isxdigit(static_cast<unsigned char>(c)) != 0;
  if (taken != valid) std::abort();
  if (valid && value != static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16))) std::abort();
  if (!valid && value != kUntouched) std::abort();
  std::free(text);
  return 0;
}
