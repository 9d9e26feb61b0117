// The parts of a flash-algorithm ELF file a debugger uses: sections with their bytes, symbols
// and any relocations the link kept.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct FlmSection {
  std::string name;
  uint32_t index = 0;
  uint32_t type = 0;
  uint64_t flags = 0;
  uint32_t addr = 0;
  uint32_t size = 0;
  std::vector<uint8_t> bytes;  // empty for sections without file contents
};

struct FlmSymbol {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t type = 0;  // STT_*
  uint8_t bind = 0;  // STB_*
  uint16_t shndx = 0;
};

struct FlmReloc {
  uint32_t target_section = 0;  // index of the section the relocation patches
  uint32_t offset = 0;
  uint32_t type = 0;  // R_ARM_*
};

struct FlmImage {
  uint16_t elf_type = 0;
  uint16_t machine = 0;
  std::vector<FlmSection> sections;
  std::vector<FlmSymbol> symbols;
  std::vector<FlmReloc> relocs;

  const FlmSection* section(std::string_view name) const;
  const FlmSymbol* symbol(std::string_view name) const;
};

// Reads the file; on failure returns false and says why in `error`.
bool load_flm(const std::string& path, FlmImage& image, std::string& error);
