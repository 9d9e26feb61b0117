/*
 * Accumulates the address one hex digit at a time and stores it only once the whole text has been
 * accepted.
 */
#include "address_text.h"

#include <cctype>

bool Worker_ParseAddress(const char* text, uint32_t* address) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  uint32_t value = 0;
  int digits = 0;
  for (; std::isxdigit(static_cast<unsigned char>(*text)) != 0; ++text, ++digits) {
    if (digits == 8) return false;
    const int c = *text;
    // "1F" gives 1, then 1 << 4 | 15 = 31; | 0x20 folds 'F' to 'f' first.
    value = value << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  if (digits == 0 || *text != '\0') return false;
  *address = value;
  return true;
}
