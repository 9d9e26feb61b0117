#include "binlib.h"

#if defined(LOCKFIRM_TARGET)
#include "flash_access.h"
#else
#include "hw_api.h"
#endif

extern "C" uintptr_t binlib_entry(u32 index) {
#if defined(LOCKFIRM_TARGET)
  return flash_read32(FUNC_TABLE_START + 4u * index);
#else
  // The simulated board answers from the table the stand-in library registered when it was
  // flashed; beyond it, or with the area erased, the word reads as erased flash.
  return sim_hw_engine_entry(index);
#endif
}
