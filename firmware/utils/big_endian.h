// Big-endian fields: the host frames, the protocol A and B messages and the records in flash
// all carry their numbers high byte first, at any alignment.
#pragma once
#include "lock_types.h"

inline u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
inline u32 be24(const u8* p) { return static_cast<u32>(p[0]) << 16 | static_cast<u32>(p[1]) << 8 | p[2]; }
inline u32 be32(const u8* p) { return static_cast<u32>(p[0]) << 24 | be24(p + 1); }

// The low 16, 24 or 32 bits of V.
inline void put_be16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v >> 8);
  p[1] = static_cast<u8>(v);
}
inline void put_be24(u8* p, u32 v) {
  p[0] = static_cast<u8>(v >> 16);
  put_be16(p + 1, v);
}
inline void put_be32(u8* p, u32 v) {
  p[0] = static_cast<u8>(v >> 24);
  put_be24(p + 1, v);
}
