// The chip's 1 MiB of embedded flash: erased bytes read 0xFF, erase works on 512-byte pages and
// programming can only clear bits. Optionally kept in a file so it survives restarts of the tool.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "chip_memmap.h"

namespace sim {

class SimFlash {
 public:
  static constexpr uint32_t kBase = CHIP_FLASH_BASE;
  static constexpr uint32_t kSize = CHIP_FLASH_SIZE;
  static constexpr uint32_t kPage = CHIP_FLASH_PAGE_SIZE;

  SimFlash();  // erased, in memory
  ~SimFlash();
  SimFlash(const SimFlash&) = delete;
  SimFlash& operator=(const SimFlash&) = delete;

  // Maps FILE (created erased when missing or short); returns false with a reason on failure.
  bool attach_file(const std::string& path, std::string* error);

  bool contains(uint32_t addr, uint32_t len) const {
    return addr >= kBase && len <= kSize && addr - kBase <= kSize - len;
  }
  void read(uint32_t addr, void* dst, uint32_t len) const;  // outside the array reads 0xFF
  bool erase_page(uint32_t addr);
  bool program_word(uint32_t addr, uint32_t value);  // bitwise AND into the cell, as the cell allows
  void write_raw(uint32_t addr, const void* src, uint32_t len);  // tests and flashing tools only
  uint32_t word(uint32_t addr) const;
  uint8_t* data() { return mem_; }
  uint32_t erase_count() const { return erases_; }
  uint32_t program_count() const { return programs_; }

  // A copy of the whole array and its counts, and putting it back: only the pages changed since
  // the copy was taken or last put back are copied (a fuzzer does it before every input), so
  // only the latest copy can be put back.
  struct Copy {
    std::vector<uint8_t> bytes;
    uint32_t erases = 0, programs = 0;
  };
  Copy snapshot();
  void restore(const Copy& copy);

 private:
  void changed(uint32_t offset, uint32_t len);

  uint8_t* mem_;
  bool mapped_ = false;
  uint32_t erases_ = 0;
  uint32_t programs_ = 0;
  std::vector<uint8_t> dirty_ = std::vector<uint8_t>(kSize / kPage);  // by page: changed since the copy
  std::vector<uint32_t> dirty_pages_;                                  // the changed pages, in no order
};

}  // namespace sim
