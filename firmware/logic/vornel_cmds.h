// Protocol A's command handlers and its two unsolicited notifications (enrolment progress and
// match result). Handlers read their request from vornel_Recv_Buff; the dispatcher has already
// acknowledged the request and checked its token where the command needs one.
#pragma once
#include "app_policy.h"
#include "lock_types.h"

#define VN_ENROLL_TIMES 6
#define VN_ENROLL_TIMEOUT 30000000u
#define VN_UNLOCK_ITEM_LEN 8

#ifdef __cplusplus
extern "C" {
#endif

void vornelWRFactoryCfg(void);
void vornelRDFactoryCfg(void);
void vornelSetDate(void);
void vornelGetDate(void);
void vornelGetBattery(void);
void vornelModBtName(void);
void vornelModAESKey(void);
void vornelModPwd(void);
void vornelUnlock(void);
void vornelLock(void);
void vornelGetLockState(void);
void vornelSystemReset(void);
void vornelGetFingerNum(void);
void vornelGetFpAttr(void);
void vornelModFpAttr(void);
void vornelEnroll(void);
void vornelCancelEnroll(void);
void vornelFpDelete(void);
void vornelFpCalibrate(void);
void vornelGetUnlockRecordNum(void);
void vornelGetUnlockRecord(void);
void vornelClrUnlockRecord(void);
void vornelGetFrozenID(void);

// Installed in Enroll_Tag by vornelEnroll: the workflow's placement count (the full count at
// completion), ENROLL_STEP_STOPPED for a stop, ERR_FP_EROLL_DETECT for a rejected placement.
void vornelEnrollCallback(u8 step);
// In app_impl in place of the default authentication callback.
void vornelAuthCallback(MatchResult state, s16 fid, s16 levl);

// Clears the two-step change flags (module state that lives until a restart).
void vornelCmdsInit(void);

#ifdef __cplusplus
}
#endif
