// The fingerprint workflow: what a finger on the sensor means in each state. In the idle state a
// touch authenticates and a following hold administers (enrol after 5 s, delete all after 8 s);
// in the enrolment state each touch is one placement. Runs on the lock task only.
#pragma once
#include "app_policy.h"
#include "lock_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// What a touch means and which module owns the sensor. Written on the lock task only.
typedef enum : u8 {
  STATE_IDLE = 0,
  STATE_UPLOAD = 1,
  STATE_DOWNLOAD = 2,
  STATE_ENROLL = 3,
  STATE_MATCH = 4,
  STATE_DELETE = 5,
  STATE_FACTORY_TEST = 6,
} _FsmState;

extern volatile _FsmState g_fsm_state;

// The armed enrolment; the host and the BLE protocols arm it with their own id, count and limit.
typedef struct {
  u8 enroll_id;
  u8 enroll_press_times;  // placements required
  volatile u8 stop_flag;  // non-zero: the next step abandons the enrolment (set from interrupts)
  u8 enroll_cmd;          // host command that armed it, for its replies
  u32 enroll_timeout;     // microseconds between placements; 0: no limit
  u32 start_tick;         // microsecond tick at arming and at every accepted placement
  void (*enroll_cb)(u8 step);
  u8 result;
} _EnrollTag;

extern _EnrollTag Enroll_Tag;

// How a host-armed match ended.
typedef enum : u8 { MATCH_END_FOUND = 0, MATCH_END_NONE = 1, MATCH_END_TIMEOUT = 2 } MatchEnd;

// Armed by the host's search commands: in STATE_MATCH the next touch runs one match, and the
// status tick ends the wait after match_timeout. Either way match_cb hears the end.
typedef struct {
  u8 match_id;
  u32 match_timeout;  // microseconds; 0: no limit
  uint32_t start_tick;
  u16 match_time;  // milliseconds the last match took
  u8 isShow_timeoutInfo;
  u8 match_cmd;
  u32 matchTimeStart;  // millisecond ticks around the last match
  u32 mathcTimeEnd;
  void (*match_cb)(MatchEnd end, s16 id, u16 score);  // id -1 unless MATCH_END_FOUND
} _MatchTag;

extern _MatchTag Match_Tag;

#define TIME_TO_ENROLL 5  // seconds of holding
#define TIME_TO_DELETE 8
#define ENROLL_TIMES 4  // placements per finger
#define ENROLL_TIMEOUT_DEFAULT 30000000u  // microseconds
#define MATCH_TIMEOUT_DEFAULT 30000000u
#define VERIFY_TIMES 3
#define FINGER_POLL_MS 20
#define MAX_ID 15

void authentication_work(void);
s8 idle_work(void);      // the hold gesture after a handled touch; returns the state it leaves
s8 setup_enroll(void);   // arms the enrolment of the lowest free id; -1 when all are used
void enroll_work(void);  // one placement
void onEnrollemnet(u8 event, u8 para);
// Step value ENROLL_STEP_STOPPED tells enroll_cb that the enrolment was stopped (stop request or
// time limit); progress steps start at 1 and a rejection passes ERR_FP_EROLL_DETECT.
#define ENROLL_STEP_STOPPED 0
void match_work(void);      // one touch in STATE_MATCH
u8 match_expired(void);     // 1 when the armed match's time limit has passed; interrupt-safe
void match_timeout_process(void* param);  // deferred: ends an expired match
void defaultEnrollCallback(u8 step);
u8 detectFinger(void);
u8 detectFingerLeave(void);
// Blocks until the finger has left, polling every 20 ms; also ends as soon as *CANCEL (when
// given) becomes non-zero.
void wait_finger_leave(const volatile u8* cancel);

#ifdef __cplusplus
}
#endif
