/*
 * Backs the emulated flash with one array of kSize bytes, either heap memory or a shared mapping
 * of a file. Reads and writes go straight to that array, and erase_page(), program_word() and
 * write_raw() also record the pages they touch through changed(). snapshot() empties that record
 * and restore() copies back only the recorded pages, which is why an older copy would leave a
 * mixed image.
 */
#include "sim_flash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

SimFlash::SimFlash() : mem_(new uint8_t[kSize]) { std::memset(mem_, 0xFF, kSize); }

SimFlash::~SimFlash() {
  if (mapped_)
    munmap(mem_, kSize);
  else
    delete[] mem_;
}

bool SimFlash::attach_file(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  fstat(fd, &st);
  if (st.st_size < static_cast<off_t>(kSize)) {
    // Grow the file with erased bytes so a new file is a blank chip.
    uint8_t page[kPage];
    std::memset(page, 0xFF, sizeof page);
    // Writes only the missing tail, so bytes already in the file stay. The last chunk is cut to
    // end exactly at kSize.
    for (off_t off = st.st_size; off < static_cast<off_t>(kSize); off += kPage) {
      size_t n = static_cast<size_t>(std::min<off_t>(kPage, static_cast<off_t>(kSize) - off));
      if (pwrite(fd, page, n, off) != static_cast<ssize_t>(n)) {
        if (error) *error = path + ": " + std::strerror(errno);
        close(fd);
        return false;
      }
    }
  }
  void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  // The old array is released only once the new mapping exists, so a failed attach leaves the
  // current contents in use.
  if (mapped_)
    munmap(mem_, kSize);
  else
    delete[] mem_;
  mem_ = static_cast<uint8_t*>(p);
  mapped_ = true;
  return true;
}

void SimFlash::read(uint32_t addr, void* dst, uint32_t len) const {
  auto* out = static_cast<uint8_t*>(dst);
  if (contains(addr, len)) {
    std::memcpy(out, mem_ + (addr - kBase), len);
    return;
  }
  // A range that crosses an edge of the array is split by byte: those inside come through, the
  // others read 0xFF.
  for (uint32_t i = 0; i < len; i++) {
    uint32_t a = addr + i;
    out[i] = contains(a, 1) ? mem_[a - kBase] : 0xFF;
  }
}

bool SimFlash::erase_page(uint32_t addr) {
  addr &= ~(kPage - 1);
  if (!contains(addr, kPage)) return false;
  std::memset(mem_ + (addr - kBase), 0xFF, kPage);
  changed(addr - kBase, kPage);
  erases_++;
  return true;
}

bool SimFlash::program_word(uint32_t addr, uint32_t value) {
  if ((addr & 3u) != 0 || !contains(addr, 4)) return false;
  uint32_t cell;
  std::memcpy(&cell, mem_ + (addr - kBase), 4);
  // A cell of 0xF0 programmed with 0x3C becomes 0x30. That differs from the value, so the call
  // returns false although the cell has changed.
  cell &= value;
  std::memcpy(mem_ + (addr - kBase), &cell, 4);
  changed(addr - kBase, 4);
  programs_++;
  return cell == value;
}

void SimFlash::write_raw(uint32_t addr, const void* src, uint32_t len) {
  if (!contains(addr, len) || len == 0) return;
  std::memcpy(mem_ + (addr - kBase), src, len);
  changed(addr - kBase, len);
}

void SimFlash::changed(uint32_t offset, uint32_t len) {
  // len must be at least 1, or the subtraction could wrap. With 512-byte pages, 4 bytes at offset
  // 510 end at 513 and mark pages 0 and 1.
  const uint32_t last = (offset + len - 1) / kPage;
  for (uint32_t p = offset / kPage; p <= last; p++) {
    if (dirty_[p]) continue;
    dirty_[p] = 1;
    dirty_pages_.push_back(p);
  }
}

SimFlash::Copy SimFlash::snapshot() {
  for (uint32_t p : dirty_pages_) dirty_[p] = 0;
  dirty_pages_.clear();
  return Copy{std::vector<uint8_t>(mem_, mem_ + kSize), erases_, programs_};
}

void SimFlash::restore(const Copy& copy) {
  for (uint32_t p : dirty_pages_) {
    std::memcpy(mem_ + size_t{p} * kPage, copy.bytes.data() + size_t{p} * kPage, kPage);
    dirty_[p] = 0;
  }
  dirty_pages_.clear();
  erases_ = copy.erases;
  programs_ = copy.programs;
}

uint32_t SimFlash::word(uint32_t addr) const {
  uint32_t v;
  read(addr, &v, 4);
  return v;
}

}  // namespace sim
