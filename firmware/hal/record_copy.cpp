#include "record_copy.h"

#include <stddef.h>
#include <string.h>

#include "platform.h"

namespace {

constexpr u32 kCrc32Poly = 0xEDB88320u;
constexpr u32 kErased = 0xFFFFFFFFu;

struct CopyHeader {
  u32 marker;
  u32 seq;
  u32 size;
  u32 crc;   // over seq, size and the content
  u32 done;  // erased until the record itself has been written
};
static_assert(sizeof(CopyHeader) == RECORD_COPY_HEADER_LEN, "header as it lies in flash");
constexpr u32 kDoneOffset = offsetof(CopyHeader, done);

// The copy as it lies in flash, built and checked here (lock task only). A struct, so that the
// header's words are aligned.
struct {
  CopyHeader header;
  u8 content[RECORD_COPY_MAX_LEN];
} copy_buf;
static_assert(offsetof(decltype(copy_buf), content) == RECORD_COPY_HEADER_LEN, "content right after the header");

CopyHeader& header() { return copy_buf.header; }
u8* content() { return copy_buf.content; }

u32 copy_crc(u32 seq, u32 size) {
  u32 crc = record_crc32(0, &seq, sizeof seq);
  crc = record_crc32(crc, &size, sizeof size);
  return record_crc32(crc, content(), size);
}

// Reads the copy of PLACE into copy_buf; true when it is whole and of the record's size.
bool read_copy(const record_place_t* place) {
  platform_filesystem_read(place->copy, &copy_buf, RECORD_COPY_HEADER_LEN + place->size);
  const CopyHeader& h = header();
  return h.marker == RECORD_COPY_MARKER && h.size == place->size && h.crc == copy_crc(h.seq, h.size);
}

int mark_done(const record_place_t* place) {
  return platform_fs_program_word(place->copy + kDoneOffset, RECORD_COPY_DONE);
}

}  // namespace

extern "C" {

u32 record_crc32(u32 crc, const void* data, u32 len) {
  const u8* p = static_cast<const u8*>(data);
  crc = ~crc;
  for (u32 i = 0; i < len; i++) {
    crc ^= p[i];
    for (int b = 0; b < 8; b++) crc = (crc & 1u) ? (crc >> 1) ^ kCrc32Poly : crc >> 1;
  }
  return ~crc;
}

int record_write(const record_place_t* place, const void* data) {
  if (!place || !data || place->size > RECORD_COPY_MAX_LEN) return -1;
  const u32 seq = read_copy(place) ? header().seq + 1u : 1u;
  memcpy(content(), data, place->size);
  header() = CopyHeader{RECORD_COPY_MARKER, seq, place->size, copy_crc(seq, place->size), kErased};
  const int copied = platform_filesystem_write(place->copy, &copy_buf, RECORD_COPY_HEADER_LEN + place->size);
  const int stored = platform_filesystem_write(place->primary, data, place->size);
  const int done = copied == 0 && stored == 0 ? mark_done(place) : -1;
  return done == 0 ? 0 : -1;
}

int record_load(const record_place_t* place, void* data, record_check_fn check) {
  if (!place || !data || place->size > RECORD_COPY_MAX_LEN) return RECORD_UNCHECKED;
  platform_filesystem_read(place->primary, data, place->size);
  if (!read_copy(place)) return RECORD_UNCHECKED;
  if (header().done != kErased && (!check || check(data))) return RECORD_FROM_PRIMARY;
  // The update was cut before it finished (or the record is broken): the copy holds the version
  // to keep.
  memcpy(data, content(), place->size);
  if (platform_filesystem_write(place->primary, data, place->size) == 0) mark_done(place);
  return RECORD_FROM_COPY;
}

}  // extern "C"
