#include "fp_workflow.h"

#include "bsp_board.h"
#include "code_address.h"
#include "owner_presence.h"
#include "platform.h"
#include "qvfp.h"
#include "qvlog.h"
#include "time_conv.h"

namespace {

constexpr u32 kVerifyTimeoutMs = MATCH_TIMEOUT_DEFAULT / 1000u;

// One pass of a finger wait; the watchdog count read keeps the blocked lock task alive.
void finger_poll_pause() {
  platform_msleep(FINGER_POLL_MS);
  platform_watchdog_get_count();
}

u32 ms_since(u32 start) { return platform_timer_ms_tick() - start; }

// Waits for a finger on the key; false when none came within the verification's 30 seconds.
// The wait runs under the touch processing's wake lock, so it must not last for ever.
bool wait_verify_finger(u32 begun) {
  while (!detectFinger()) {
    if (ms_since(begun) > kVerifyTimeoutMs) return false;
    finger_poll_pause();
  }
  return ms_since(begun) <= kVerifyTimeoutMs;
}

// Up to three tries with an enrolled finger; true when one matched.
bool verify_admin() {
  QVLOGD("do verify....");
  const u32 begun = platform_timer_ms_tick();
  for (u8 tries = VERIFY_TIMES; tries > 0; tries--) {
    if (!wait_verify_finger(begun)) return false;
    const int r = qvfp_authenticate_v2();
    if (r >= 0 && r != ERR_FP_MATCH_FAILED) {
      owner_presence_note();
      platform_led_start_warn(LLED_GREEN, LED_FLASH_BLINK, 2);
      QVLOGD("verify pass %x", r);
      // The verifying touch also queued a touch event of its own. Once the enrolment is armed
      // that event would take the owner's finger, still on the key, as the first placement
      // (and after a deletion, as a touch that opens): the touch process's own leave wait does
      // not hold it back, since a pending serial or USB event ends that wait at once.
      wait_finger_leave(nullptr);
      return true;
    }
    platform_led_start_warn(LLED_RED, LED_FLASH_BLINK, 2);
    QVLOGD("verify failed,retry %d", tries);
    wait_finger_leave(nullptr);
  }
  return false;
}

// A library that cannot tell who is enrolled cannot tell who may open: the touch is refused as
// a failed match is, and the lock stays shut.
void refuse_touch_library_failed() {
  QVLOGE("fingerprint library failed: locked");
  app_notify(MSG_FP_MATCH_FAIL);
}

// The end of a host-armed match: the state returns to idle before the host hears of it.
void end_match(MatchEnd end, s16 id) {
  g_fsm_state = STATE_IDLE;
  if (Match_Tag.match_cb) Match_Tag.match_cb(end, id, 0);  // the engine reports no score
}

}  // namespace

extern "C" {

volatile _FsmState g_fsm_state = STATE_IDLE;
_EnrollTag Enroll_Tag;
_MatchTag Match_Tag;

u8 detectFinger(void) { return isExtTouchPress() && qvfp_finger_touch() == NORMAL_PRESSED ? 1 : 0; }

u8 detectFingerLeave(void) { return !isExtTouchPress() || qvfp_finger_leave() ? 1 : 0; }

void wait_finger_leave(const volatile u8* cancel) {
  while (!detectFingerLeave() && !(cancel && *cancel)) finger_poll_pause();
}

void authentication_work(void) {
  const s32 enrolled = qvfp_get_used_enrollids();
  if (enrolled < 0) {
    refuse_touch_library_failed();
    return;
  }
  project_ctx.hasfp = static_cast<u8>(enrolled);
  if (!project_ctx.hasfp) {
    // With no finger enrolled any finger opens, and its hold may enrol the first one unverified.
    if (detectFinger()) {
      project_ctx.key_process = 1;
      app_notify(MSG_UNLOCK_SUCC);
    }
    return;
  }
  const int r = qvfp_authenticate_v2();
  if (r < 0) {
    QVLOGE("detect fail %x", r);
    return;
  }
  project_ctx.key_process = 1;
  if (r == ERR_FP_MATCH_FAILED) {
    if (app_impl.AuthenticateCallback) app_impl.AuthenticateCallback(MATCH_FAIL, -1, 0);
    QVLOGE("match fail");
  } else {
    owner_presence_note();
    if (app_impl.AuthenticateCallback) app_impl.AuthenticateCallback(MATCH_SUCCESS, static_cast<s16>(r), 0);
    QVLOGD("match ok id = %x", r);
  }
}

s8 idle_work(void) {
  // The gesture's state stays local until its outcome: published during the hold, STATE_ENROLL
  // would let the status tick apply the previous enrolment's time limit (and a BLE disconnection
  // its stop request) to the enrolment about to be armed.
  _FsmState state = STATE_IDLE;
  bool need_verify = false;
  const u32 start = platform_timer_ms_tick();
  while (!detectFingerLeave()) {
    const u8 held = static_cast<u8>(ms_since(start) / 1000u);
    if (held < TIME_TO_ENROLL) {
      state = STATE_IDLE;
    } else if (held < TIME_TO_DELETE) {
      platform_led_start_warn(LLED_GREEN, LED_LIGHT, 2);
      state = STATE_ENROLL;
      need_verify = project_ctx.hasfp != 0;
    } else {
      platform_led_start_warn(LLED_RED, LED_LIGHT, 2);
      state = STATE_DELETE;
      need_verify = project_ctx.hasfp != 0;
    }
    finger_poll_pause();
  }

  const bool allowed = state != STATE_IDLE && (!need_verify || verify_admin());
  if (allowed && state == STATE_DELETE) {
    QVLOGD("delete all fid");
    qvfp_clear_all_enrollids();
    state = STATE_IDLE;
  } else if (allowed && state == STATE_ENROLL) {
    QVLOGD("start to enroll");
    if (setup_enroll() < 0) state = STATE_IDLE;
  } else {
    state = STATE_IDLE;
  }
  g_fsm_state = state;
  return static_cast<s8>(state);
}

s8 setup_enroll(void) {
  qvfp_cancel_enroll();
  u8 id = 0;
  while (id < MAX_ID && qvfp_get_enrollid_status(id) != 0) id++;
  if (id == MAX_ID) return -1;
  Enroll_Tag.enroll_id = id;
  Enroll_Tag.enroll_press_times = ENROLL_TIMES;
  Enroll_Tag.enroll_timeout = ENROLL_TIMEOUT_DEFAULT;
  Enroll_Tag.enroll_cb = defaultEnrollCallback;
  QVLOGD("enroll fid %d", id);
  g_fsm_state = STATE_ENROLL;
  Enroll_Tag.start_tick = platform_timer_us_tick();
  return 0;
}

void enroll_work(void) {
  const int r = qvfp_enroll_v2(Enroll_Tag.enroll_id, Enroll_Tag.enroll_press_times, Enroll_Tag.stop_flag, onEnrollemnet);
  switch (r) {
    case SUCCESS_ENROLL:
      g_fsm_state = STATE_IDLE;
      break;
    case SUCCESS_ENROLL_STOP:
    case ERR_FP_EROLL_DETECT:
      g_fsm_state = STATE_IDLE;
      Enroll_Tag.stop_flag = 0;
      break;
    case FP_UNDETEC:
      QVLOGD("enroll detect none");
      break;
    default:  // FP_LESS_ENROLL_NUM: the next touch continues
      break;
  }
}

void onEnrollemnet(u8 event, u8 para) {
  QVLOGD("evnet = %d, para = %d, cb = 0x%x", event, para,
         (unsigned)code_address(reinterpret_cast<const void*>(Enroll_Tag.enroll_cb)));
  switch (event) {
    case FP_LESS_ENROLL_NUM:
      Enroll_Tag.start_tick = platform_timer_us_tick();  // the time limit runs per placement
      app_notify(MSG_FP_STEP_ENROLL_SUCC);
      if (Enroll_Tag.enroll_cb) Enroll_Tag.enroll_cb(para);
      break;
    case SUCCESS_ENROLL:
      app_notify(MSG_FP_ENROLL_SUCC);
      if (Enroll_Tag.enroll_cb) Enroll_Tag.enroll_cb(para);
      break;
    case SUCCESS_ENROLL_STOP:
      app_notify(MSG_FP_ENROLL_FAIL);
      if (Enroll_Tag.enroll_cb) Enroll_Tag.enroll_cb(ENROLL_STEP_STOPPED);
      break;
    case ERR_FP_EROLL_DETECT:
      if (Enroll_Tag.enroll_cb) Enroll_Tag.enroll_cb(ERR_FP_EROLL_DETECT);
      app_notify(MSG_FP_STEP_ENROLL_FAIL);
      break;
    default:
      break;
  }
}

void defaultEnrollCallback(u8 step) { QVLOGD("step %d", step); }

u8 match_expired(void) {
  return g_fsm_state == STATE_MATCH && Match_Tag.match_timeout &&
                 calculateTimeElapse(Match_Tag.start_tick) > Match_Tag.match_timeout
             ? 1
             : 0;
}

void match_timeout_process(void*) {
  if (!match_expired()) return;  // answered or left meanwhile
  QVLOGD("match timeout");
  end_match(MATCH_END_TIMEOUT, -1);
}

void match_work(void) {
  // A touch after the limit but before the status tick noticed it ends the wait, not a match.
  if (match_expired()) {
    match_timeout_process(nullptr);
    return;
  }
  Match_Tag.matchTimeStart = platform_timer_ms_tick();
  const int r = qvfp_authenticate_v2();
  Match_Tag.mathcTimeEnd = platform_timer_ms_tick();
  Match_Tag.match_time = static_cast<u16>(Match_Tag.mathcTimeEnd - Match_Tag.matchTimeStart);
  if (r < 0) {
    // Nothing was captured (a touch without a usable finger): the host's wait goes on.
    QVLOGE("match detect fail %x", r);
    return;
  }
  if (r == ERR_FP_MATCH_FAILED) {
    QVLOGD("host match: no match");
    end_match(MATCH_END_NONE, -1);
  } else {
    QVLOGD("host match: id = %x, %d ms", r, Match_Tag.match_time);
    end_match(MATCH_END_FOUND, static_cast<s16>(r));
  }
}

}  // extern "C"
