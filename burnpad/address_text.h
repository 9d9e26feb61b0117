// The download address as an operator types it into a page's address edit. Plain C++ without
// Windows, so the fuzz build can run it on the host.
#pragma once
#include <cstdint>

// One to eight hexadecimal digits after an optional "0x"/"0X", and nothing else (no space, no
// sign, no ninth digit): true with the value in *ADDRESS; false, *ADDRESS untouched, for any
// other text. TEXT ends with a NUL.
bool Worker_ParseAddress(const char* text, uint32_t* address);
