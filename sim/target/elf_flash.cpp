// A debugger's download: the loadable segments of an ELF image, at their load addresses.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "board.h"
#include "target_chip.h"

namespace sim::target {

bool flash_elf(Board& board, const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read it");
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf32_Ehdr eh{};
  if (file.size() < sizeof eh) return fail("not an ELF image");
  std::memcpy(&eh, file.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM)
    return fail("not a 32-bit little-endian ARM ELF image");
  for (unsigned i = 0; i < eh.e_phnum; i++) {
    Elf32_Phdr ph{};
    const uint64_t at = eh.e_phoff + static_cast<uint64_t>(i) * eh.e_phentsize;
    if (at + sizeof ph > file.size()) return fail("truncated program header");
    std::memcpy(&ph, file.data() + at, sizeof ph);
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    if (uint64_t{ph.p_offset} + ph.p_filesz > file.size()) return fail("truncated segment");
    if (!board.flash().contains(ph.p_paddr, ph.p_filesz)) return fail("a segment lies outside the flash");
    board.flash().write_raw(ph.p_paddr, file.data() + ph.p_offset, ph.p_filesz);
  }
  return true;
}

}  // namespace sim::target

namespace sim::target {

std::string default_engine_image() {
  return LOCKPACK_ENGINE_IMAGE;
}

std::unique_ptr<TargetChip> attach_target(Board& board, const std::string& image, bool no_engine, std::string* error) {
  if (image != "flash") {
    if (!flash_elf(board, image, error)) return nullptr;
    if (!no_engine && !flash_elf(board, default_engine_image(), error)) return nullptr;
  }
  return std::make_unique<TargetChip>(board);
}

}  // namespace sim::target
