#include "owner_presence.h"

#include "platform.h"
#include "qvfp.h"
#include "time_window.h"

namespace {

time_window_t noted;  // opened by a match of an enrolled finger

bool within_minute() { return time_window_within(&noted, OWNER_PRESENCE_MS) != 0; }

}  // namespace

extern "C" {

void owner_presence_note(void) { time_window_open(&noted); }

void owner_presence_clear(void) { time_window_close(&noted); }

void owner_presence_tick(void) { within_minute(); }

u8 owner_present(void) {
  // A library that cannot read its id list vouches for nobody, not even a recent match.
  const s32 enrolled = qvfp_get_used_enrollids();
  if (enrolled < 0) return 0;
  return within_minute() || enrolled == 0 ? 1 : 0;
}

}  // extern "C"
