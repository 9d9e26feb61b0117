#include "vornel_guard.h"

#include "platform.h"
#include "qvlog.h"
#include "record_copy.h"

namespace {

constexpr u16 kMarker = 0xA55A;

struct GuardRecord {
  u16 saved;  // kMarker once written
  u8 fails;   // wrong passwords since the last right one
  u8 refusing;
};
static_assert(sizeof(GuardRecord) == 4);

GuardRecord guard;
u32 refuse_start_ms;

constexpr record_place_t kPlace = {VN_PWD_GUARD_ADDR, VN_PWD_GUARD_COPY_ADDR, sizeof(GuardRecord)};
void store() { record_write(&kPlace, &guard); }

}  // namespace

extern "C" {

void vornelPwdGuardInit(void) {
  record_load(&kPlace, &guard, nullptr);
  if (guard.saved != kMarker) guard = GuardRecord{kMarker, 0, 0};
  refuse_start_ms = platform_timer_ms_tick();
}

u8 vornelPwdRefused(void) {
  if (!guard.refusing) return 0;
  if (platform_timer_ms_tick() - refuse_start_ms < VN_PWD_REFUSE_MS) return 1;
  guard = GuardRecord{kMarker, 0, 0};
  store();
  return 0;
}

void vornelPwdResult(u8 right) {
  if (right) {
    if (guard.fails == 0 && !guard.refusing) return;
    guard = GuardRecord{kMarker, 0, 0};
  } else {
    if (guard.fails < VN_PWD_MAX_FAILS) guard.fails++;
    if (guard.fails >= VN_PWD_MAX_FAILS) {
      QVLOGE("too many wrong passwords");
      guard.refusing = 1;
      refuse_start_ms = platform_timer_ms_tick();
    }
  }
  store();
}

}  // extern "C"
