/*
 * Keeps the power-up count and the bonds in a flash page, with a second page guarding each update
 * against a power cut. store() writes the new record to the copy page, then to the primary page,
 * and finally marks the copy done. load() checks both pages and, when the copy is valid but
 * unmarked or the primary is broken, takes the copy and rewrites the primary from it. CRCs decide
 * which page can be believed, so the order of the writes matters.
 */
#include "bond_store.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "chip_rom.h"
#include "sim_flash.h"

namespace sim {

namespace {

// The record: marker, power-ups, bond count, CRC-32 of what follows the CRC, then the bond slots.
constexpr uint32_t kMarker = 0x3154494Bu;  // "KIT1"; the bond page of older builds had no check
constexpr size_t kBondLen = 6 + 16;
constexpr size_t kHeadLen = 16;
constexpr size_t kRecordLen = kHeadLen + BondStore::kMaxBonds * kBondLen;
// The copy's header, laid out as the lock's records lay theirs.
constexpr uint32_t kCopyMarker = 0x52435059u;  // "RCPY"
// Five words: marker, sequence number, content size, CRC and the done word at offset 16.
constexpr size_t kCopyHeadLen = 20, kDoneOffset = 16;
// Programming flash can clear bits without an erase, so done can go from all ones to zero in
// place.
constexpr uint32_t kErased = 0xFFFFFFFFu, kDone = 0;
// Pages are programmed in whole words. With 22 bytes a bond, the first condition holds only for an
// even kMaxBonds.
static_assert(kRecordLen % 4 == 0 && kCopyHeadLen + kRecordLen <= CHIP_FLASH_PAGE_SIZE);

using Image = std::array<uint8_t, kRecordLen>;

uint32_t word_at(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
void put_word(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }
// Passing an earlier result as start continues that CRC, so separate pieces are checked as if
// joined.
uint32_t crc(const uint8_t* p, size_t n, uint32_t start = 0) {
  return static_cast<uint32_t>(crc32(start, p, static_cast<uInt>(n)));
}

// Unused slots stay 0xFF and bonds beyond kMaxBonds are dropped. The second bond's identity starts
// at 16 + 22 = 38, its key at 44.
Image encode(const KitRecord& r) {
  Image img;
  img.fill(0xFF);
  const size_t n = std::min(r.bonds.size(), BondStore::kMaxBonds);
  put_word(&img[0], kMarker);
  put_word(&img[4], r.power_ups);
  put_word(&img[8], static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; i++) {
    std::memcpy(&img[kHeadLen + i * kBondLen], r.bonds[i].identity.data(), 6);
    std::memcpy(&img[kHeadLen + i * kBondLen + 6], r.bonds[i].ltk.data(), 16);
  }
  // Covers the power-ups and count (bytes 4 to 11), then all slots, used or not; the CRC's own
  // bytes are skipped.
  put_word(&img[12], crc(&img[kHeadLen], kRecordLen - kHeadLen, crc(&img[4], 8)));
  return img;
}

// False when the image fails its own check.
bool decode(const Image& img, KitRecord* r) {
  const uint32_t n = word_at(&img[8]);
  // The count is checked before it sizes anything, and *r is unchanged on failure.
  if (word_at(&img[0]) != kMarker || n > BondStore::kMaxBonds ||
      word_at(&img[12]) != crc(&img[kHeadLen], kRecordLen - kHeadLen, crc(&img[4], 8)))
    return false;
  r->power_ups = word_at(&img[4]);
  r->bonds.resize(n);
  for (uint32_t i = 0; i < n; i++) {
    std::memcpy(r->bonds[i].identity.data(), &img[kHeadLen + i * kBondLen], 6);
    std::memcpy(r->bonds[i].ltk.data(), &img[kHeadLen + i * kBondLen + 6], 16);
  }
  return true;
}

struct Copy {
  uint32_t seq = 0, done = kErased;
  Image content{};
};

// The done word is left out, because it changes after the CRC has been written.
uint32_t copy_crc(uint32_t seq, const Image& content) {
  const uint32_t size = kRecordLen;
  return crc(content.data(), kRecordLen, crc(reinterpret_cast<const uint8_t*>(&size), 4,
                                             crc(reinterpret_cast<const uint8_t*>(&seq), 4)));
}

// Fills *c even when the check fails, so its fields count only after a true result.
bool read_copy(const SimFlash& flash, Copy* c) {
  uint8_t page[kCopyHeadLen + kRecordLen];
  flash.read(BondStore::kCopyPage, page, sizeof page);
  std::memcpy(c->content.data(), page + kCopyHeadLen, kRecordLen);
  c->seq = word_at(page + 4);
  c->done = word_at(page + kDoneOffset);
  return word_at(page) == kCopyMarker && word_at(page + 8) == kRecordLen && word_at(page + 12) == copy_crc(c->seq, c->content);
}

bool write_page(uint32_t addr, const uint8_t* data, size_t len) {
  // Copying into words gives the programming call aligned data; len must be a multiple of 4.
  std::vector<uint32_t> words(len / 4);
  std::memcpy(words.data(), data, len);
  return rom_kit_erase(addr) && rom_kit_program(addr, static_cast<uint32_t>(words.size()), words.data());
}

bool mark_done() {
  const uint32_t done = kDone;
  return rom_kit_program(BondStore::kCopyPage + kDoneOffset, 1, &done);
}

}  // namespace

KitRecord BondStore::load() {
  Image primary;
  flash_.read(kPage, primary.data(), kRecordLen);
  KitRecord r;
  Copy copy;
  const bool primary_ok = decode(primary, &r);
  // On blank flash both checks fail and an empty record is returned. Any done value but all ones
  // counts as finished, since marking begins only after the primary is written.
  if (!read_copy(flash_, &copy) || (copy.done != kErased && primary_ok)) return primary_ok ? r : KitRecord{};
  // The last update was cut before it finished (or the record is broken): the copy holds the
  // version to keep.
  r = {};
  decode(copy.content, &r);
  // If the rewrite fails, the copy stays unmarked and the next load tries again.
  if (write_page(kPage, copy.content.data(), kRecordLen)) mark_done();
  return r;
}

bool BondStore::store(const KitRecord& record) {
  Copy old;
  const uint32_t seq = read_copy(flash_, &old) ? old.seq + 1 : 1;
  const Image content = encode(record);
  uint8_t page[kCopyHeadLen + kRecordLen];
  put_word(page, kCopyMarker);
  put_word(page + 4, seq);
  put_word(page + 8, kRecordLen);
  put_word(page + 12, copy_crc(seq, content));
  put_word(page + kDoneOffset, kErased);
  std::memcpy(page + kCopyHeadLen, content.data(), kRecordLen);
  // Until the copy is complete, the primary still holds the previous record. A failed step stops
  // the later ones, yet false does not mean the old record stays: once the copy is whole, the next
  // load adopts the new one.
  return write_page(kCopyPage, page, sizeof page) && write_page(kPage, content.data(), kRecordLen) && mark_done();
}

}  // namespace sim
