// The download tool's address text: any text the operator types (or Conf.ini holds), read as the
// tool reads it. The value must be the last eight hexadecimal digits of the leading digit run.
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
  const uint32_t value = Worker_ParseAddress(text);

  const std::string s(text);  // up to an embedded NUL, as the edit's text ends there
  size_t at = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') ? 2 : 0;
  size_t end = at;
  while (end < s.size() && std::isxdigit(static_cast<unsigned char>(s[end])) != 0) end++;
  const std::string digits = s.substr(at, end - at);
  const std::string last = digits.size() > 8 ? digits.substr(digits.size() - 8) : digits;
  const uint32_t expected = last.empty() ? 0u : static_cast<uint32_t>(std::strtoul(last.c_str(), nullptr, 16));
  if (value != expected) std::abort();
  std::free(text);
  return 0;
}
