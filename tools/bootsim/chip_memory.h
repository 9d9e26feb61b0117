// Memories of the virtual chip: embedded flash, RAM and the boot loader's key block.
// Flash and key block are either plain host memory (a fresh chip for tests) or mapped from
// files so that a chip keeps its contents across runs of the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "chip_memmap.h"

namespace bootsim {

inline constexpr uint32_t kFlashBase = CHIP_FLASH_BASE;
inline constexpr uint32_t kFlashSize = CHIP_FLASH_SIZE;
inline constexpr uint32_t kFlashPage = CHIP_FLASH_PAGE_SIZE;
inline constexpr uint32_t kRamBase = CHIP_RAM_BASE;
inline constexpr uint32_t kRamSize = CHIP_RAM_SIZE;
inline constexpr size_t kKeyBlockSize = 512;
inline constexpr uint8_t kErased = 0xFF;

enum class Region { none, flash, ram };

class ChipMemory {
 public:
  // A fresh chip: flash erased, key block blank, RAM zero.
  ChipMemory();
  ~ChipMemory();
  ChipMemory(const ChipMemory&) = delete;
  ChipMemory& operator=(const ChipMemory&) = delete;

  // Flash kept in flash_path and the key block in key_path; missing files are created erased.
  // Returns null and fills *error when a file cannot be used.
  static std::unique_ptr<ChipMemory> open_files(const std::string& flash_path, const std::string& key_path,
                                                std::string* error);

  std::span<uint8_t> flash() { return {flash_.data, kFlashSize}; }
  std::span<uint8_t> ram() { return {ram_.get(), kRamSize}; }
  std::span<uint8_t, kKeyBlockSize> key_block() { return std::span<uint8_t, kKeyBlockSize>(key_.data, kKeyBlockSize); }

  // The region that holds all of [address, address + length), none when it straddles or misses.
  static Region region_of(uint32_t address, uint32_t length);
  // Host bytes of [address, address + length) when region_of is not none, else null.
  uint8_t* locate(uint32_t address, uint32_t length);

  // Erases the flash page that holds address; false outside flash.
  bool erase_page(uint32_t address);
  // Stores bytes: flash cells only go from 1 to 0 (programming ANDs), RAM is overwritten.
  bool store(uint32_t address, std::span<const uint8_t> bytes);

 private:
  struct Backing {
    uint8_t* data = nullptr;
    size_t size = 0;
    bool mapped = false;
  };
  static bool map_file(const std::string& path, size_t size, Backing* out, std::string* error);
  static void release(Backing& b);

  Backing flash_;
  Backing key_;
  std::unique_ptr<uint8_t[]> ram_;
};

}  // namespace bootsim
