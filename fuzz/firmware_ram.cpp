/*
 * Locates the firmware's writable memory by reading the section headers of its object file from
 * disk, then copies and hashes that memory where it is loaded. The constructor records each
 * section's address and size with an empty copy; save() fills the copies and restore() writes them
 * back. Until save() has run, restore() changes nothing, since it goes by the copy's size. A
 * failure while finding the sections aborts the process.
 */
#include "firmware_ram.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzzrig {

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "firmware RAM: %s\n", why.c_str());
  std::abort();
}

// A short read counts as failure, so a truncated file is refused rather than parsed half-filled.
bool read_at(int fd, void* dst, size_t n, off_t at) { return pread(fd, dst, n, at) == static_cast<ssize_t>(n); }

// The data and bss output sections, and any others the link named after them.
bool is_ram(const std::string& name) {
  // Matches the base name alone or followed by a dot: ".data.x" passes for ".data", ".database"
  // does not.
  auto named = [&](const char* base) {
    const size_t n = std::strlen(base);
    return name.compare(0, n, base) == 0 && (name.size() == n || name[n] == '.');
  };
  // ".data.rel.ro" passes the dot test too, but the loader may have made it read-only after
  // relocation, and writing it back would then fault.
  return (named(".data") && name.compare(0, 12, ".data.rel.ro") != 0) || named(".bss");
}

// The copies read and write around the sanitizer: between the globals lie their poisoned red
// zones, and the memcpy the compiler would make of a copying loop is the sanitizer's, which
// checks them. So the loop stays a loop (vectorised still), in whole words where both sides are
// aligned (the sections are, for their globals).
#if defined(__clang__)
#define FUZZRIG_RAW_ACCESS __attribute__((no_sanitize("address", "undefined"), no_builtin("memcpy")))
#else
#define FUZZRIG_RAW_ACCESS __attribute__((no_sanitize("address", "undefined"), optimize("no-tree-loop-distribute-patterns")))
#endif

FUZZRIG_RAW_ACCESS void copy_bytes(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
  if (reinterpret_cast<uintptr_t>(dst) % 8 == 0 && reinterpret_cast<uintptr_t>(src) % 8 == 0) {
    auto* d = reinterpret_cast<uint64_t*>(dst);
    auto* s = reinterpret_cast<const uint64_t*>(src);
    // With n = 20 and both sides aligned, two words cover 16 bytes and the loop below copies the
    // last 4; unaligned, i stays 0 and that loop copies everything.
    for (; i + 8 <= n; i += 8) d[i / 8] = s[i / 8];
  }
  for (; i < n; i++) dst[i] = src[i];
}

}  // namespace

FUZZRIG_RAW_ACCESS uint64_t hash_bytes(const uint8_t* p, size_t n, uint64_t h) {
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

FirmwareRam::FirmwareRam() {
  Dl_info info{};
  if (!dladdr(fuzzrig_firmware_anchor(), &info) || !info.dli_fname || !info.dli_fbase)
    fail("the firmware object is not loaded");
  const int fd = open(info.dli_fname, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(std::string(info.dli_fname) + ": " + std::strerror(errno));
  Elf64_Ehdr eh;
  if (!read_at(fd, &eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr))
    fail(std::string(info.dli_fname) + ": not a 64-bit ELF object");
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  if (!read_at(fd, sh.data(), sh.size() * sizeof(Elf64_Shdr), static_cast<off_t>(eh.e_shoff)) ||
      eh.e_shstrndx >= sh.size())
    fail(std::string(info.dli_fname) + ": no section table");
  std::string names(sh[eh.e_shstrndx].sh_size, '\0');
  if (!read_at(fd, names.data(), names.size(), static_cast<off_t>(sh[eh.e_shstrndx].sh_offset)))
    fail(std::string(info.dli_fname) + ": no section names");
  close(fd);

  auto* base = static_cast<uint8_t*>(info.dli_fbase);
  for (const Elf64_Shdr& s : sh) {
    if (s.sh_name >= names.size()) continue;
    const std::string name = names.c_str() + s.sh_name;
    // Tested before the filter below: thread-local data lives in per-thread blocks, not at base +
    // sh_addr, so a copy would miss it.
    if ((s.sh_flags & SHF_TLS) && s.sh_size) fail("thread-local data in the firmware (" + name + ")");
    if (!(s.sh_flags & SHF_ALLOC) || !(s.sh_flags & SHF_WRITE) || !is_ram(name) || s.sh_size == 0) continue;
    // In a shared object sh_addr counts from the load base.
    sections_.push_back({base + s.sh_addr, s.sh_size, {}});
  }
  if (sections_.empty()) fail("no data in the firmware object");
}

void FirmwareRam::save() {
  for (Section& s : sections_) {
    s.copy.resize(s.size);
    copy_bytes(s.copy.data(), s.at, s.size);
  }
}

void FirmwareRam::restore() const {
  for (const Section& s : sections_) copy_bytes(s.at, s.copy.data(), s.copy.size());
}

size_t FirmwareRam::size() const {
  size_t n = 0;
  for (const Section& s : sections_) n += s.size;
  return n;
}

uint64_t FirmwareRam::digest() const {
  uint64_t h = 0xCBF29CE484222325ull;
  // Each section's hash seeds the next, so one value covers them all, in table order.
  for (const Section& s : sections_) h = hash_bytes(s.at, s.size, h);
  return h;
}

}  // namespace fuzzrig
