// A debugger's download: the loadable segments of an ELF image, at their load addresses.
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "board.h"
#include "chip_memmap.h"
#include "elf_image.h"
#include "target_chip.h"
#include "target_radio.h"

namespace sim::target {

// Segments are checked and written one at a time, so a failure at a later header leaves the
// earlier ones already in the flash.
bool flash_elf(Board& board, const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  std::vector<uint8_t> file;
  if (!read_elf(path, &file, error)) return false;
  // read_elf has refused any file shorter than this header, so the copy stays in bounds.
  Elf32_Ehdr eh{};
  std::memcpy(&eh, file.data(), sizeof eh);
  for (unsigned i = 0; i < eh.e_phnum; i++) {
    Elf32_Phdr ph{};
    // The sum is 64-bit so it cannot wrap: offset 0xFFFFFFF0 plus 0x20 gives 0x100000010 and fails
    // the size check, where 32 bits would give 0x10.
    const uint64_t at = eh.e_phoff + static_cast<uint64_t>(i) * eh.e_phentsize;
    if (at + sizeof ph > file.size()) return fail("truncated program header");
    std::memcpy(&ph, file.data() + at, sizeof ph);
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    if (uint64_t{ph.p_offset} + ph.p_filesz > file.size()) return fail("truncated segment");
    // The physical address is used because initialised data is stored in flash but linked to run
    // from RAM.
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

bool flash_bootable(Board& board, std::string* error) {
  // The stack grows down from sp, so the very end of RAM is accepted and its base is not. Bit 0 of
  // the reset vector marks Thumb state: 0x08000101 is looked up as 0x08000100, with room for one
  // halfword.
  const uint32_t sp = board.flash().word(CHIP_FLASH_BASE), reset = board.flash().word(CHIP_FLASH_BASE + 4);
  char why[160];
  if (reset == 0xFFFFFFFFu) {
    std::snprintf(why, sizeof why, "there is no image in the flash: its reset vector at 0x%08x reads 0xffffffff (erased)",
                  CHIP_FLASH_BASE + 4);
  } else if (sp <= CHIP_RAM_BASE || sp > CHIP_RAM_BASE + CHIP_RAM_SIZE || !(reset & 1u) ||
             !board.flash().contains(reset & ~1u, 2)) {
    std::snprintf(why, sizeof why,
                  "the flash holds no image for this chip: its initial stack pointer 0x%08x is not in RAM or its "
                  "reset vector 0x%08x is not Thumb code in the flash",
                  sp, reset);
  } else {
    return true;
  }
  if (error) *error = why;
  return false;
}

// The image name "flash" means run what the flash already holds. The boot check follows any
// download, so it judges the final contents.
std::unique_ptr<TargetChip> attach_target(Board& board, const std::string& image, bool no_engine, std::string* error,
                                          const std::string& symbols, std::string* warning) {
  if (image != "flash") {
    if (!flash_elf(board, image, error)) return nullptr;
    if (!no_engine && !flash_elf(board, default_engine_image(), error)) return nullptr;
  }
  std::string why;
  if (!flash_bootable(board, &why)) {
    if (error)
      *error = image == "flash" ? why + "; give the image with --target IMAGE.elf, or program the flash first"
                                : image + " puts no vector table at the start of the flash: " + why;
    return nullptr;
  }
  // An explicit symbols file wins over the image; names stays empty only for "flash" without one,
  // which costs a warning rather than a failure.
  const std::string names = !symbols.empty() ? symbols : image != "flash" ? image : std::string();
  std::unique_ptr<TargetRadio> radio;
  if (!names.empty() && !(radio = radio_for_image(board, names, error))) return nullptr;
  if (names.empty() && warning)
    *warning = "the flash's image runs without its radio: the radio kit finds its entry points by name, "
               "give the image's ELF file with --symbols IMAGE.elf";
  // Constructing the chip registers its boot callback with the board, so it waits until nothing
  // can fail.
  auto chip = std::make_unique<TargetChip>(board);
  if (!names.empty()) chip->set_debug_image(names);
  chip->set_hooks(std::move(radio));
  return chip;
}

}  // namespace sim::target
