/*
 * Holds the chip's flash, RAM and key block as host bytes and translates chip addresses into
 * pointers. Flash and key block sit in Backing records that are either heap arrays or file
 * mappings, and the mapped flag decides how they are freed. Accesses by address pass through
 * region_of, so a range must lie wholly within one region before a byte is touched.
 */
#include "chip_memory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bootsim {

ChipMemory::ChipMemory() : ram_(new uint8_t[kRamSize]()) {
  flash_ = {new uint8_t[kFlashSize], kFlashSize, false};
  key_ = {new uint8_t[kKeyBlockSize], kKeyBlockSize, false};
  std::memset(flash_.data, kErased, kFlashSize);
  std::memset(key_.data, kErased, kKeyBlockSize);
}

ChipMemory::~ChipMemory() {
  release(flash_);
  release(key_);
}

void ChipMemory::release(Backing& b) {
  if (b.data == nullptr) return;
  if (b.mapped) {
    munmap(b.data, b.size);
  } else {
    delete[] b.data;
  }
  b.data = nullptr;
}

// Shared mappings write through to the file, so the contents survive even a killed program.
bool ChipMemory::map_file(const std::string& path, size_t size, Backing* out, std::string* error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  bool fresh = ok && st.st_size == 0;
  // A new file is empty and gets its size below; any other mismatch is refused, since touching
  // mapped pages past the file's end raises SIGBUS.
  if (ok && !fresh && static_cast<size_t>(st.st_size) != size) {
    *error = path + ": expected " + std::to_string(size) + " bytes, found " + std::to_string(st.st_size);
    ::close(fd);
    return false;
  }
  if (ok && fresh) ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  void* p = ok ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (p == MAP_FAILED) {
    *error = path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  ::close(fd);
  // ftruncate extends the new file with zeros, but erased cells read 0xFF.
  if (fresh) std::memset(p, kErased, size);
  *out = {static_cast<uint8_t*>(p), size, true};
  return true;
}

std::unique_ptr<ChipMemory> ChipMemory::open_files(const std::string& flash_path, const std::string& key_path,
                                                   std::string* error) {
  Backing flash, key;
  if (!map_file(flash_path, kFlashSize, &flash, error)) return nullptr;
  if (!map_file(key_path, kKeyBlockSize, &key, error)) {
    // Backing has no destructor, so the first mapping must be undone by hand.
    release(flash);
    return nullptr;
  }
  std::unique_ptr<ChipMemory> m(new ChipMemory());
  // The constructor's heap arrays are freed before the mappings replace them, otherwise they would
  // leak.
  release(m->flash_);
  release(m->key_);
  m->flash_ = flash;
  m->key_ = key;
  return m;
}

Region ChipMemory::region_of(uint32_t address, uint32_t length) {
  auto inside = [&](uint32_t base, uint32_t size) {
    // Subtracting instead of adding avoids 32-bit wrap: address 0xFFFFFFFF with length 2 would end
    // at 1. An empty range right at a region's end still counts as inside.
    return address >= base && address - base <= size && length <= size - (address - base);
  };
  if (inside(kFlashBase, kFlashSize)) return Region::flash;
  if (inside(kRamBase, kRamSize)) return Region::ram;
  return Region::none;
}

uint8_t* ChipMemory::locate(uint32_t address, uint32_t length) {
  switch (region_of(address, length)) {
    case Region::flash: return flash_.data + (address - kFlashBase);
    case Region::ram: return ram_.get() + (address - kRamBase);
    case Region::none: break;
  }
  return nullptr;
}

bool ChipMemory::erase_page(uint32_t address) {
  if (region_of(address, 1) != Region::flash) return false;
  uint32_t page = (address - kFlashBase) / kFlashPage * kFlashPage;
  std::memset(flash_.data + page, kErased, kFlashPage);
  return true;
}

bool ChipMemory::store(uint32_t address, std::span<const uint8_t> bytes) {
  uint32_t n = static_cast<uint32_t>(bytes.size());
  uint8_t* dst = locate(address, n);
  if (dst == nullptr) return false;
  if (region_of(address, n) == Region::flash) {
    // Programming can only clear bits: 0xF0 already stored and 0x3C written leave 0x30.
    for (uint32_t i = 0; i < n; ++i) dst[i] &= bytes[i];
  } else {
    if (n > 0) std::memcpy(dst, bytes.data(), n);  // an empty span may carry no pointer
  }
  return true;
}

}  // namespace bootsim
