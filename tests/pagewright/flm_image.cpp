/*
 * Reads an ELF file through libelf into an FlmImage that owns copies of the data, so nothing in it
 * depends on the open file. load_flm walks the sections once, copies their contents and hands
 * symbol and relocation tables to the two readers, which append to the same image. Entries stay in
 * file order, and the lookups by name return the first match as a pointer into the image's
 * vectors, valid while those are unchanged.
 */
#include "flm_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

namespace {

// Closes the descriptor and ends the ELF handle on every return path.
struct ElfFile {
  int fd = -1;
  Elf* elf = nullptr;
  ~ElfFile() {
    // The ELF handle goes first, because libelf may still use the descriptor until elf_end.
    if (elf) elf_end(elf);
    if (fd >= 0) close(fd);
  }
};

void read_symbols(Elf_Scn* scn, const GElf_Shdr& shdr, Elf* elf, FlmImage& image) {
  Elf_Data* data = elf_getdata(scn, nullptr);
  // An entry size of zero would make the division below fail.
  if (!data || shdr.sh_entsize == 0) return;
  const size_t count = shdr.sh_size / shdr.sh_entsize;
  for (size_t i = 0; i < count; ++i) {
    GElf_Sym sym;
    if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
    const char* name = elf_strptr(elf, shdr.sh_link, sym.st_name);
    image.symbols.push_back({name ? name : "", static_cast<uint32_t>(sym.st_value),
                             static_cast<uint32_t>(sym.st_size),
                             static_cast<uint8_t>(GELF_ST_TYPE(sym.st_info)),
                             static_cast<uint8_t>(GELF_ST_BIND(sym.st_info)), sym.st_shndx});
  }
}

void read_relocs(Elf_Scn* scn, const GElf_Shdr& shdr, FlmImage& image) {
  Elf_Data* data = elf_getdata(scn, nullptr);
  if (!data || shdr.sh_entsize == 0) return;
  const size_t count = shdr.sh_size / shdr.sh_entsize;
  for (size_t i = 0; i < count; ++i) {
    uint64_t offset = 0, info = 0;
    // REL and RELA entries differ in layout; just the offset and type are kept, so a RELA addend
    // is dropped.
    if (shdr.sh_type == SHT_REL) {
      GElf_Rel rel;
      if (!gelf_getrel(data, static_cast<int>(i), &rel)) continue;
      offset = rel.r_offset;
      info = rel.r_info;
    } else {
      GElf_Rela rela;
      if (!gelf_getrela(data, static_cast<int>(i), &rela)) continue;
      offset = rela.r_offset;
      info = rela.r_info;
    }
    // For these relocation sections sh_info holds the index of the section being patched.
    image.relocs.push_back({static_cast<uint32_t>(shdr.sh_info), static_cast<uint32_t>(offset),
                            static_cast<uint32_t>(GELF_R_TYPE(info))});
  }
}

}  // namespace

const FlmSection* FlmImage::section(std::string_view name) const {
  for (const auto& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

const FlmSymbol* FlmImage::symbol(std::string_view name) const {
  for (const auto& s : symbols)
    if (s.name == name) return &s;
  return nullptr;
}

bool load_flm(const std::string& path, FlmImage& image, std::string& error) {
  // Clears what an earlier load left. After a failure the image may be partly filled, so its
  // contents count only when true is returned.
  image = FlmImage{};
  // libelf requires this call before elf_begin.
  if (elf_version(EV_CURRENT) == EV_NONE) {
    error = "libelf: version mismatch";
    return false;
  }
  ElfFile file;
  file.fd = open(path.c_str(), O_RDONLY);
  if (file.fd < 0) {
    error = "cannot open " + path + " (build the cortex-m4f preset first)";
    return false;
  }
  file.elf = elf_begin(file.fd, ELF_C_READ, nullptr);
  GElf_Ehdr ehdr;
  if (!file.elf || elf_kind(file.elf) != ELF_K_ELF || !gelf_getehdr(file.elf, &ehdr)) {
    error = path + " is not an ELF file";
    return false;
  }
  image.elf_type = ehdr.e_type;
  image.machine = ehdr.e_machine;
  size_t shstrndx = 0;
  if (elf_getshdrstrndx(file.elf, &shstrndx) != 0) {
    error = "no section name table";
    return false;
  }
  for (Elf_Scn* scn = elf_nextscn(file.elf, nullptr); scn; scn = elf_nextscn(file.elf, scn)) {
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr)) continue;
    FlmSection s;
    const char* name = elf_strptr(file.elf, shstrndx, shdr.sh_name);
    s.name = name ? name : "";
    s.index = static_cast<uint32_t>(elf_ndxscn(scn));
    s.type = shdr.sh_type;
    s.flags = shdr.sh_flags;
    s.addr = static_cast<uint32_t>(shdr.sh_addr);
    s.size = static_cast<uint32_t>(shdr.sh_size);
    // A NOBITS section such as .bss has a size but no bytes in the file, so size can exceed
    // bytes.size().
    if (shdr.sh_type != SHT_NOBITS && shdr.sh_type != SHT_NULL) {
      if (Elf_Data* data = elf_getdata(scn, nullptr); data && data->d_buf) {
        const auto* p = static_cast<const uint8_t*>(data->d_buf);
        s.bytes.assign(p, p + data->d_size);
      }
    }
    if (shdr.sh_type == SHT_SYMTAB) read_symbols(scn, shdr, file.elf, image);
    if (shdr.sh_type == SHT_REL || shdr.sh_type == SHT_RELA) read_relocs(scn, shdr, image);
    image.sections.push_back(std::move(s));
  }
  return true;
}
