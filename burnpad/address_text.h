// The download address as an operator types it into a page's address edit. Plain C++ without
// Windows, so the fuzz build can run it on the host.
#pragma once
#include <cstdint>

// Hexadecimal with an optional "0x"/"0X", up to the first other character, accumulated into 32
// bits; 0 when there is no digit. TEXT ends with a NUL.
uint32_t Worker_ParseAddress(const char* text);
