// An ARM ELF image as the debugger sees it: its loadable segments (elf_flash.cpp) and its symbol
// table, by which the models beside the core find the entry points the image links.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim::target {

// The whole file once its header is checked (32-bit little-endian ARM); false with a reason.
bool read_elf(const std::string& path, std::vector<uint8_t>* file, std::string* error);

// Defined symbols (functions and objects, global or weak) by name; a function's value keeps the
// Thumb bit. False with a reason when the file is no ARM ELF image or has no symbol table.
bool elf_symbols(const std::string& path, std::map<std::string, uint32_t>* symbols, std::string* error);

}  // namespace sim::target
