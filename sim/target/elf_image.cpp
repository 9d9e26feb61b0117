/*
 * Reads an ELF file into memory and extracts its linked symbols. The header check comes first, and
 * the symbol search repeats it by loading through the same function, so both can copy the header
 * without testing the size again. Offsets found inside the file are checked against its length
 * before use.
 */
#include "elf_image.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace sim::target {

bool read_elf(const std::string& path, std::vector<uint8_t>* file, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read it");
  file->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  Elf32_Ehdr eh{};
  if (file->size() < sizeof eh) return fail("not an ELF image");
  std::memcpy(&eh, file->data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM)
    return fail("not a 32-bit little-endian ARM ELF image");
  return true;
}

bool elf_symbols(const std::string& path, std::map<std::string, uint32_t>* symbols, std::string* error) {
  std::vector<uint8_t> file;
  if (!read_elf(path, &file, error)) return false;
  Elf32_Ehdr eh{};
  std::memcpy(&eh, file.data(), sizeof eh);
  // Succeeds only if both the section's header and its contents lie inside the file, so callers
  // may index the contents freely.
  auto section = [&](unsigned i, Elf32_Shdr* sh) {
    const uint64_t at = eh.e_shoff + static_cast<uint64_t>(i) * eh.e_shentsize;
    if (i >= eh.e_shnum || at + sizeof *sh > file.size()) return false;
    std::memcpy(sh, file.data() + at, sizeof *sh);
    return uint64_t{sh->sh_offset} + sh->sh_size <= file.size();
  };
  for (unsigned i = 0; i < eh.e_shnum; i++) {
    Elf32_Shdr symtab{}, strtab{};
    // A symbol table's sh_link is the index of the string table holding its names.
    if (!section(i, &symtab) || symtab.sh_type != SHT_SYMTAB || !section(symtab.sh_link, &strtab)) continue;
    // A partial entry at the end is ignored.
    for (uint64_t off = 0; off + sizeof(Elf32_Sym) <= symtab.sh_size; off += sizeof(Elf32_Sym)) {
      Elf32_Sym sym{};
      std::memcpy(&sym, file.data() + symtab.sh_offset + off, sizeof sym);
      const unsigned bind = ELF32_ST_BIND(sym.st_info), type = ELF32_ST_TYPE(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
          (type != STT_FUNC && type != STT_OBJECT) || sym.st_name >= strtab.sh_size)
        continue;
      // The name may lack a terminator, so its length is capped at the table's end: offset 90 in a
      // 100-byte table reads at most 10 bytes. A repeated name keeps the last value.
      const char* name = reinterpret_cast<const char*>(file.data() + strtab.sh_offset + sym.st_name);
      (*symbols)[std::string(name, strnlen(name, strtab.sh_size - sym.st_name))] = sym.st_value;
    }
    // The first usable table ends the search, even if no symbol in it qualified.
    return true;
  }
  if (error) *error = path + ": no symbol table (a stripped image): the radio kit finds its entry points by name";
  return false;
}

}  // namespace sim::target
