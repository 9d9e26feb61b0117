// Power-cut-safe persistent records. Each record keeps its fixed address and layout and has a
// second copy beside it: a header (marker, sequence number, size, CRC-32, done word) followed by
// the content. An update writes the copy first (done word left erased), then the record, then
// programs the done word: at every moment one of the two holds a whole version. At start-up a
// copy whose done word is still erased means the record may be half-written: the record is
// rewritten from the copy. With the done word programmed, or no good copy, the record is taken as
// it lies (so a record written by someone else, such as a production tool, stands), unless it
// fails a check of its own.
#pragma once
#include "lock_types.h"

#define RECORD_COPY_MARKER 0x52435059u  // "RCPY"
#define RECORD_COPY_HEADER_LEN 20u
#define RECORD_COPY_MAX_LEN 1024u     // largest record content this store handles
#define RECORD_COPY_DONE 0x00000000u  // done word once the record itself is written

#define RECORD_FROM_PRIMARY 0  // the record as it lies, its last update complete
#define RECORD_FROM_COPY 1     // an update was cut: the record was rewritten from its copy
#define RECORD_UNCHECKED 2     // no good copy (first start, older build): the record as it lies

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  u32 primary;  // the record's own address
  u32 copy;     // its copy: header and content, on pages of its own
  u32 size;     // content bytes
} record_place_t;

// Stores SIZE bytes of DATA as the next version. 0 when every write passed.
int record_write(const record_place_t* place, const void* data);
// Checks a record that carries its own check value; 1 when whole.
typedef int (*record_check_fn)(const void* data);

// Loads the record into DATA, finishing an update a power cut interrupted; CHECK (may be null)
// also lets a good copy replace a record that fails its own check. Returns a RECORD_ code; the
// caller still judges the content.
int record_load(const record_place_t* place, void* data, record_check_fn check);
// CRC-32 (IEEE, reflected) of LEN bytes, continuing from CRC (0 to start).
u32 record_crc32(u32 crc, const void* data, u32 len);

#ifdef __cplusplus
}
#endif
