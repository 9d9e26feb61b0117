/*
 * Keeps the enrolled templates and the sensor's property record in flash. A record starts with a
 * magic and ends with a checksum over the words before it, and readers accept it when both fit.
 * Reads go straight to flash, while erasing and programming go through the host's functions.
 */
#include "template_store.h"

#include <array>

#include "chip_memmap.h"
#include "flash_access.h"

namespace sim::standin {
namespace {

// Must be a power of two, since erase_range masks with it.
constexpr uint32_t kPage = CHIP_FLASH_PAGE_SIZE;
constexpr uint32_t kTemplateMagic = 0x4C505451u;  // "QTPL"
constexpr uint32_t kPropertyMagic = 0x504E5351u;  // "QSNP"
constexpr uint32_t kPropertyVersion = 1;
constexpr uint32_t kTemplateWords = TEMPLATE_SIZE / 4;
constexpr uint32_t kPropertyWords = 8;

// Parameters the stand-in "calibrates": fixed, so a stored page is recognisable.
constexpr std::array<uint32_t, 5> kSensorParams = {120, 120, 0x2A, 0x18, 0x61};

// FNV-1a's scheme applied to whole words instead of bytes. Changing it makes the records already
// in flash unreadable.
uint32_t checksum(const uint32_t* words, uint32_t n) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < n; i++) h = (h ^ words[i]) * 16777619u;
  return h;
}

void read(uint32_t addr, void* dst, uint32_t len) { flash_read(addr, dst, len); }

// Copies a whole page onto the stack to inspect it.
bool page_erased(uint32_t page) {
  std::array<uint32_t, kPage / 4> words;
  read(page, words.data(), kPage);
  for (uint32_t w : words)
    if (w != 0xFFFFFFFFu) return false;
  return true;
}

// Erases the pages of [ADDR, ADDR + LEN) that hold anything.
bool erase_range(const bin_funcs_t& host, uint32_t addr, uint32_t len) {
  // Starts at the page boundary at or below ADDR and erases whole pages, so neighbours sharing a
  // page are lost too. With 512-byte pages, 0x200 bytes at 0x1100 would touch the pages 0x1000 and
  // 0x1200.
  for (uint32_t page = addr & ~(kPage - 1); page < addr + len; page += kPage)
    if (!page_erased(page) && host.lib_eflash_page_erase(page) != 0) return false;
  return true;
}

// N counts words, the erase takes bytes. Erasing comes first because programming flash cannot turn
// cleared bits back to one.
bool program(const bin_funcs_t& host, uint32_t addr, const uint32_t* words, uint32_t n) {
  return erase_range(host, addr, n * 4) && host.lib_eflash_bulk_program(addr, words, n) == 0;
}

// The template's feature data: derived from the finger, as an extractor would from its image.
void fill_features(uint32_t finger, uint32_t* words, uint32_t n) {
  uint32_t x = finger * 2654435761u + 1u;
  for (uint32_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    words[i] = x;
  }
}

}  // namespace

// The first ten ids take eight units, later ones three: id 9 starts at unit 72, id 10 at 80, id 12
// at 86. ID is not checked here; the callers do that.
uint32_t template_addr(uint32_t id) {
  const uint32_t slot = id < 10 ? id * 8 : 80 + (id - 10) * 3;
  return TPLS_SLOT_START + slot * SUBTPL_SIZE;
}

bool template_read(uint32_t id, Template* out) {
  if (id >= kFingerIds) return false;
  std::array<uint32_t, kTemplateWords> r;
  read(template_addr(id), r.data(), TEMPLATE_SIZE);
  // The stored id must match too, so a record copied to another slot is refused. OUT is untouched
  // on failure.
  if (r[0] != kTemplateMagic || r[1] != id || r[kTemplateWords - 1] != checksum(r.data(), kTemplateWords - 1))
    return false;
  out->finger = r[2];
  out->placements = r[3];
  return true;
}

bool template_write(const bin_funcs_t& host, uint32_t id, const Template& t) {
  if (id >= kFingerIds) return false;
  std::array<uint32_t, kTemplateWords> r;
  r[0] = kTemplateMagic;
  r[1] = id;
  r[2] = t.finger;
  r[3] = t.placements;
  // Four header words and the checksum leave this many for features.
  fill_features(t.finger, &r[4], kTemplateWords - 5);
  r[kTemplateWords - 1] = checksum(r.data(), kTemplateWords - 1);
  return program(host, template_addr(id), r.data(), kTemplateWords);
}

bool template_erase(const bin_funcs_t& host, uint32_t id) {
  return id < kFingerIds && erase_range(host, template_addr(id), TEMPLATE_SIZE);
}

// Tells an erased record from a damaged one because binlib_init calibrates on the first and fails
// on the second.
PropertyState properties_state() {
  std::array<uint32_t, kPropertyWords> p;
  read(SENSOR_PROPERTY_PAGE, p.data(), sizeof p);
  bool erased = true;
  for (uint32_t w : p) erased = erased && w == 0xFFFFFFFFu;
  if (erased) return PropertyState::Erased;
  const bool ok = p[0] == kPropertyMagic && p[1] == kPropertyVersion &&
                  p[kPropertyWords - 1] == checksum(p.data(), kPropertyWords - 1);
  return ok ? PropertyState::Valid : PropertyState::Corrupt;
}

bool properties_write(const bin_funcs_t& host) {
  std::array<uint32_t, kPropertyWords> p{};
  p[0] = kPropertyMagic;
  p[1] = kPropertyVersion;
  // The five parameters fill words 2 to 6; a sixth would be overwritten by the checksum in word 7.
  for (size_t i = 0; i < kSensorParams.size(); i++) p[2 + i] = kSensorParams[i];
  p[kPropertyWords - 1] = checksum(p.data(), kPropertyWords - 1);
  return program(host, SENSOR_PROPERTY_PAGE, p.data(), kPropertyWords);
}

}  // namespace sim::standin
