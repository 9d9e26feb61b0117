// The application policy: what the user sees, hears and gets (the latch) for each application
// event. The lock logic reports events and the policy in app_impl decides, so a lock maker's
// variant can present the same events its own way. Some feedback does not go through it, as it
// belongs to the mechanism rather than to an event a variant could present otherwise:
// - the touch gestures (fp_workflow.cpp): the hold's stage lights (green at the enrolment
//   threshold, red at deletion) and the blink of each owner verification try, shown while the
//   finger is still on the key, before the gesture has an outcome to report;
// - the board (bsp_board.cpp): a red light for each failed engine start, which runs before the
//   policy is installed; the charge light put out when USB power goes; the blinking result of
//   the BLE factory test;
// - the factory test's LED and motor items (factory_test.cpp), which test that hardware;
// - the unlock commands of protocols A and B, which run the motor as the phone asked.
#pragma once
#include "lock_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  MSG_SYS_BOOT = 16,
  MSG_BT_BRODCAST = 17,
  MSG_BT_CONNECTED = 18,
  MSG_BT_DISCONNECTED = 19,
  MSG_UNLOCK_SUCC = 20,
  MSG_UNLOCK_FAIL = 21,
  MSG_LOCK_SUCC = 22,
  MSG_LOCK_FAIL = 23,
  MSG_BAT_CHARGE = 24,
  MSG_BAT_FULL = 25,
  MSG_BAT_LOW_WARN = 26,
  MSG_FP_START_ENROLL = 27,
  MSG_FP_STEP_ENROLL_SUCC = 28,
  MSG_FP_STEP_ENROLL_FAIL = 29,
  MSG_FP_ENROLL_SUCC = 30,
  MSG_FP_ENROLL_FAIL = 31,
  MSG_VERY_ADMIN_SUCC = 32,
  MSG_VERY_ADMIN_FAIL = 33,
  MSG_FP_DELE_MODE = 34,
  MSG_FP_DELE_SUCC = 35,
  MSG_FP_DELE_FAIL = 36,
  MSG_FP_DELE_SIGLE_SUCC = 37,
  MSG_FP_DELE_SIGLE_FAIL = 38,
  MSG_FP_MATCH_SUCC = 39,
  MSG_FP_MATCH_FAIL = 40,
  MSG_FP_MATCH_FROZEN = 41,
  MSG_FP_UNLCOKREC_UPLOAD = 42,
  MSG_FP_CALIBRATION = 43,
  MSG_SELF_CHECKING = 44,
  MSG_SELF_SUCC = 45,
  MSG_SELF_FAIL = 46,
} app_event_t;

typedef enum { MATCH_SUCCESS = 0, MATCH_FAIL = 1 } MatchResult;

typedef struct {
  s8 (*send_handle_msg)(app_event_t event, void* data);
  void (*AuthenticateCallback)(MatchResult result, s16 id, s16 level);
} application_impl_func;

// Both fields are null until the board layer installs the default policy at start-up.
extern application_impl_func app_impl;

// The policy installed at start-up.
s8 defaultApplicationImpl(app_event_t msg, void* data);
// Protocol A's lock maker's presentation; built and kept available, not installed.
s8 vornelApplicationImplMode1(app_event_t msg, void* data);
// Sends MSG to the installed policy; nothing happens before one is installed.
s8 app_notify(app_event_t msg);
// Match results of a touch in the idle state, as application events.
void defaultAuthCallback(MatchResult state, s16 fid, s16 levl);

#ifdef __cplusplus
}
#endif
