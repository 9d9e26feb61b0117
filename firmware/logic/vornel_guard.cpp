// Protocol A: the limit on password guessing, kept in flash.
#include "vornel_guard.h"

#include "platform.h"
#include "qvlog.h"
#include "record_copy.h"
#include "time_window.h"

namespace {
constexpr u16 kMarker = 0xA55A;

struct GuardRecord {
  u16 saved;  // kMarker once written
  u8 fails;   // attempts since the last right password (counted before each comparison)
  u8 refusing;
};
static_assert(sizeof(GuardRecord) == 4);

GuardRecord guard;
time_window_t refusal;  // open while a refusal runs

constexpr record_place_t kPlace = {VN_PWD_GUARD_ADDR, VN_PWD_GUARD_COPY_ADDR, sizeof(GuardRecord)};
bool store() { return record_write(&kPlace, &guard) == 0; }

}  // namespace

extern "C" {

void vornelPwdGuardInit(void) {
  record_load(&kPlace, &guard, nullptr);
  if (guard.saved != kMarker) guard = GuardRecord{kMarker, 0, 0};
  if (guard.refusing) time_window_open(&refusal);
}

u8 vornelPwdRefused(void) {
  if (!guard.refusing) return 0;
  if (time_window_within(&refusal, VN_PWD_REFUSE_MS)) return 1;
  guard = GuardRecord{kMarker, 0, 0};
  store();
  return 0;
}

u8 vornelPwdAttempt(void) {
  if (vornelPwdRefused()) return 0;
  if (guard.fails < VN_PWD_MAX_FAILS) guard.fails++;
  if (guard.fails >= VN_PWD_MAX_FAILS) {
    // The refusal is stored with the attempt that may start it: a right password lifts it again.
    guard.refusing = 1;
    time_window_open(&refusal);
  }
  if (!store()) {
    QVLOGE("password attempt not counted: refused");
    return 0;
  }
  return 1;
}

void vornelPwdRight(void) {
  guard = GuardRecord{kMarker, 0, 0};
  time_window_close(&refusal);
  store();
}

}  // extern "C"
