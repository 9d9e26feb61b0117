// Power-cut-safe persistent records. Each record keeps its fixed address and layout and has a
// second copy beside it: a header (marker, sequence number, size, CRC-32) followed by the content.
// An update writes the copy first and the record second, so at every moment one of the two holds
// a whole version: while the copy is being written the record still holds the old content, and
// while the record is being written the copy holds the new one. Loading mends a record that a cut
// left erased or half-written from its copy.
#pragma once
#include "lock_types.h"

#define RECORD_COPY_MARKER 0x52435059u  // "RCPY"
#define RECORD_COPY_HEADER_LEN 16u
#define RECORD_COPY_MAX_LEN 1024u  // largest record content this store handles

#define RECORD_FROM_PRIMARY 0  // the record itself was good
#define RECORD_FROM_COPY 1     // the copy was newer or the record broken: the record was mended
#define RECORD_UNCHECKED 2     // no good copy (first start, older build): the record as it lies

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  u32 primary;  // the record's own address
  u32 copy;     // its copy: header and content, on pages of its own
  u32 size;     // content bytes
} record_place_t;

// Checks a record on its own (a record that carries its own check value); 1 when whole.
typedef int (*record_check_fn)(const void* data);

// Stores SIZE bytes of DATA as the next version: the copy, then the record. 0 when both writes
// passed.
int record_write(const record_place_t* place, const void* data);
// Loads the record into DATA. CHECK may be null: a good copy then always wins over the record,
// which cannot tell a half-written version from a whole one. Returns a RECORD_FROM_ code.
int record_load(const record_place_t* place, void* data, record_check_fn check);
// CRC-32 (IEEE, reflected) of LEN bytes, continuing from CRC (0 to start).
u32 record_crc32(u32 crc, const void* data, u32 len);

#ifdef __cplusplus
}
#endif
