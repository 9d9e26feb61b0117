// The chip's memory map against what is built from it: the flash driver's and the boot
// configuration's fixed values, the users of the flash above the driver's 512 KiB, and the
// cortex-m4f build's linked images, each inside the regions the map gives it.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "c0_drv.h"
#include "chip_boot.h"
#include "chip_memmap.h"
#include "eflash_drv.h"
#include "flash_map.h"
#include "host_transfer.h"

namespace {

// The driver's geometry and the boot-configuration word keep their fixed values.
static_assert(EFLASH_BASE == 0x8000000u && EFM0_MAIN_BASEADDR == 0x08000000u);
static_assert(EFLASH_PAGE_SIZE_BYTE == 0x200u && PAGE_MASK == 0x1FFu);
static_assert(EFLASH_BYTE_SIZE == 0x80000u && EFM0_MAIN_LEN == 0x00080000u);
static_assert(EFM0_END_ADDR == 0x0807F000u);
static_assert(CHIP_BOOT_CONFIG_PAGE == 0x0807FE00u && CHIP_BOOT_CONFIG_WORD_ADDR == 0x0807FFECu);
// The boot-configuration page is the driver's last, outside the window it writes.
static_assert(CHIP_BOOT_CONFIG_PAGE >= EFM0_END_ADDR && CHIP_BOOT_CONFIG_PAGE < EFM0_MAIN_BASEADDR + EFM0_MAIN_LEN);

// What makes the flash 1 MiB: users past the driver's 512 KiB, up to the companion core's window.
static_assert(TEMPLATE_AREA_END > CHIP_DRIVER_FLASH_END && TEMPLATE_AREA_END <= CHIP_FLASH_END);
static_assert(FSM_EFLASH1_READ_START_ADDR + FSM_EFLASH1_READ_SIZE == CHIP_FLASH_END);
static_assert(C0_IMAGE_LOAD_ADDR == CHIP_FLASH_END);
static_assert(RADIO_KIT_BOND_PAGE_ADDR == 0x080FFE00u);
static_assert(RADIO_KIT_BOND_COPY_ADDR == 0x080FFC00u);

struct Range {
  uint32_t begin, end;
  bool holds(uint32_t addr, uint32_t size) const { return addr >= begin && addr <= end && size <= end - addr; }
};

struct Section {
  std::string name;
  uint32_t addr, size;
};

// The allocated sections of a 32-bit ARM ELF file (empty when it cannot be read).
std::vector<Section> allocated_sections(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf32_Ehdr eh{};
  if (file.size() < sizeof eh) return {};
  std::memcpy(&eh, file.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_machine != EM_ARM)
    return {};
  auto header = [&](unsigned i) {
    Elf32_Shdr sh{};
    const uint64_t at = eh.e_shoff + uint64_t{i} * eh.e_shentsize;
    if (at + sizeof sh <= file.size()) std::memcpy(&sh, file.data() + at, sizeof sh);
    return sh;
  };
  const Elf32_Shdr names = header(eh.e_shstrndx);
  std::vector<Section> out;
  for (unsigned i = 0; i < eh.e_shnum; i++) {
    const Elf32_Shdr sh = header(i);
    if (!(sh.sh_flags & SHF_ALLOC) || sh.sh_size == 0) continue;
    const uint64_t name_at = uint64_t{names.sh_offset} + sh.sh_name;
    out.push_back({name_at < file.size() ? std::string(file.data() + name_at) : "?", sh.sh_addr, sh.sh_size});
  }
  return out;
}

struct LinkedImage {
  const char* file;  // in the cortex-m4f build
  Range flash, ram;
};

TEST(ChipMemmap, LinkedImagesStayInTheirRegions) {
  const Range slot{CHIP_IMAGE_SLOT_ADDR, CHIP_IMAGE_SLOT_ADDR + CHIP_IMAGE_SLOT_SIZE};
  const Range firmware_ram{CHIP_RAM_BASE, CHIP_ENGINE_RAM_ADDR};  // below the library's window
  const Range engine{CHIP_ENGINE_ADDR, CHIP_ENGINE_END};
  const Range engine_ram{CHIP_ENGINE_RAM_ADDR, CHIP_RAM_END};
  const LinkedImage images[] = {
      {"firmware/port/lockfirm.elf", slot, firmware_ram},
      {"firmware/port/lockfirm-debug.elf", slot, firmware_ram},
      {"sim/engine/engine.elf", engine, engine_ram},
  };
  for (const LinkedImage& image : images) {
    const std::string path = std::string(ARM_BUILD_DIR) + "/" + image.file;
    const std::vector<Section> sections = allocated_sections(path);
    ASSERT_FALSE(sections.empty()) << "cannot read " << path << " (build the cortex-m4f preset first)";
    bool in_ram = false;
    for (const Section& s : sections) {
      EXPECT_TRUE(image.flash.holds(s.addr, s.size) || image.ram.holds(s.addr, s.size))
          << image.file << ": " << s.name << " at 0x" << std::hex << s.addr << ", 0x" << s.size << " bytes";
      in_ram |= image.ram.holds(s.addr, s.size);
    }
    EXPECT_TRUE(in_ram) << image.file << " has no section in its RAM";
  }
}

}  // namespace
