#include "owner_presence.h"

#include "platform.h"
#include "qvfp.h"

namespace {

volatile u8 noted;
volatile u32 noted_ms;

bool within_minute() { return noted && platform_timer_ms_tick() - noted_ms < OWNER_PRESENCE_MS; }

}  // namespace

extern "C" {

void owner_presence_note(void) {
  noted_ms = platform_timer_ms_tick();
  noted = 1;
}

void owner_presence_clear(void) { noted = 0; }

void owner_presence_tick(void) {
  if (!within_minute()) noted = 0;
}

u8 owner_present(void) { return within_minute() || qvfp_get_used_enrollids() == 0 ? 1 : 0; }

}  // extern "C"
