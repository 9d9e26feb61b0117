// Protocol A: the fingerprint attribute table in the board record.
#include "vornel_fp_attr.h"

#include <string.h>

#include "board_property.h"
#include "qvlog.h"

namespace {
// Matches on the low byte of the stored id, so an entry with fid 0x0105 is found for 5. Entries
// from index FP_ATTR_ID_NUM on are passed over.
fpContext* find(u8 fid) {
  for (fpContext& e : bsp_ctx.fp_used_attr)
    if (&e - bsp_ctx.fp_used_attr < FP_ATTR_ID_NUM && e.used && static_cast<u8>(e.fid) == fid) return &e;
  return nullptr;
}

}  // namespace

extern "C" {

s8 appendFpAttr(u16 fid) {
  // A low-byte match is not enough to reuse an entry, so the full 16-bit id is compared as well.
  if (fpContext* e = find(static_cast<u8>(fid)); e && e->fid == fid) {
    e->attribute = 0;
    storeUserCfgProp();
    return 0;
  }
  for (int i = 0; i < FP_ATTR_ID_NUM; i++) {
    fpContext& e = bsp_ctx.fp_used_attr[i];
    if (e.used) continue;
    e = fpContext{1, fid, 0};
    QVLOGD("append fid %d in index %d", fid, i);
    storeUserCfgProp();
    return 0;
  }
  QVLOGE("fp attr full");
  return VN_FP_ATTR_ERR;
}

s8 getFpAttr(u8 fid, u8* fp_attr) {
  const fpContext* e = find(fid);
  if (!e) return VN_FP_ATTR_ERR;
  if (fp_attr) *fp_attr = e->attribute;
  return 0;
}

s8 isFpFrozen(u16 fid) {
  for (int i = 0; i < FP_ATTR_ID_NUM; i++) {
    const fpContext& e = bsp_ctx.fp_used_attr[i];
    if (e.used && e.fid == fid) return (e.attribute & FP_ATTR_FROZEN) ? 1 : 0;
  }
  // An id without an entry counts as not frozen.
  return 0;
}

s8 modifyFpAttr(u8 fid, s8 fp_attr, u8 isClear) {
  fpContext* e = find(fid);
  if (!e) return VN_FP_ATTR_ERR;
  if (!isClear) {
    e->attribute = static_cast<u8>(fp_attr);
  } else {
    fpContext* last = bsp_ctx.fp_used_attr + FP_ATTR_ID_NUM - 1;
    // Closes the gap so that used entries stay together: with e at index 2 and last at 9, entries
    // 3 to 9 move down one. The old last entry would then be there twice, so it is cleared.
    memmove(e, e + 1, static_cast<size_t>(last - e) * sizeof *e);
    *last = fpContext{};
  }
  storeUserCfgProp();
  return 0;
}

void clearFpAttrs(void) {
  memset(bsp_ctx.fp_used_attr, 0, FP_ATTR_ID_NUM * sizeof(fpContext));
  storeUserCfgProp();
}

}  // extern "C"
