// Protocol A's fingerprint attribute table, kept in the board record (fp_used_attr): one entry per
// enrolled id with an attribute byte the phone sets (bit 0x04: frozen). Entries in use stay
// together from index 0. Every change persists the board record.
#pragma once
#include "lock_types.h"

#define FP_ATTR_FROZEN 0x04
#define VN_FP_ATTR_ERR 2

#ifdef __cplusplus
extern "C" {
#endif

// 0, or 2 when all entries are in use. An id that already has an entry gets attribute 0 again
// (an id enrolled anew after its finger was removed without the table knowing).
s8 appendFpAttr(u16 fid);
s8 getFpAttr(u8 fid, u8* fp_attr);  // 0 with the attribute, or 2 when the id has no entry
s8 isFpFrozen(u16 fid);
// 2 when the id has no entry; else stores FP_ATTR (IS_CLEAR 0) or removes the entry.
s8 modifyFpAttr(u8 fid, s8 fp_attr, u8 isClear);
void clearFpAttrs(void);  // every entry of the engine's ids, persisted

#ifdef __cplusplus
}
#endif
