// Protocol B's command handlers, its enrolment notification and its own unlock log (a ring of 32
// items in a flash page of its own). Handlers read the completed package (zembraPackage).
#pragma once
#include "app_policy.h"
#include "flash_map.h"
#include "lock_types.h"

#define ZB_MAX_FINGER_NUM 15  // wire ids 1 to 15: the template store holds 15
#define ZB_ERR_FP_USER_FULL 145  // result code: every id is taken
#define ZB_ENROLL_TIMES 4
#define ZB_ENROLL_TIMEOUT 30000000u
#define MAX_STR_LEN 48
#define ZEMBRA_PER_ITEM_LEN 6
#define ZEMBRA_MAX_UNLOCK_ITEM 32
#define ZEMBRA_PARA_ADDR ZB_UNLOCK_LOG_ADDR
#define ZEMBRA_LOG_LEN (1 + ZEMBRA_PER_ITEM_LEN * ZEMBRA_MAX_UNLOCK_ITEM)  // 193
#define ZEMBRA_SUCCESS 0
#define ZEMBRA_FAIL 1

// Build texts of the device-information replies.
#ifndef OEM
#define OEM "lumerak"
#endif
#ifndef DEVICE_NAME
#define DEVICE_NAME "FP_LOCK"
#endif
#ifndef VERSION_INFO
#ifdef LOCKFIRM_VERSION_TAG
#define VERSION_INFO LOCKFIRM_VERSION_TAG
#else
#define VERSION_INFO "dev"
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

void zembraFsmUnlock(void);
void zembraFsmMotorRun(void);
void zembraFsmFactoryReset(void);
void zembraFsmEnroll(void);
void zembraFsmDelete(void);
void zembraFsmSetDate(void);
void zembraFsmDelUnlockRecord(void);
void zembraFsmModBleName(void);
void zembraFsmFpManage(void);
void zembraFsmGetDate(void);
void zembraFsmEnumerateFp(void);
void zembraFsmGetUnlockRecord(void);
void zembraFsmGetBattery(void);
void zembraFsmGetBleAddr(void);
void zembraFsmGetBleRSSI(void);
void zembraFsmGetVendorID(void);
void zembraFsmGetDeviceModel(void);
void zembraFsmGetSWVer(void);
void zembraFsmGetBleName(void);
void zembraFsmGetMinFpID(void);

// Installed in Enroll_Tag: the workflow's placement count (the full count at completion: 00 00),
// ENROLL_STEP_STOPPED for a stop (00 01), ERR_FP_EROLL_DETECT for a rejection (00 B3).
void zembraEnrollCallback(u8 step);
// Appends [FID, 0, now] to the unlock log.
void zembraStoreUnlockRecord(u8 fid);
// In app_impl in place of the default: a match also logs the finger's wire id (1-20).
void zembraAuthCallback(MatchResult state, s16 fid, s16 levl);

// Pairing is offered only while no finger is enrolled or for 30 s after an enrolled finger
// matched. Safe to call from the radio kit's context: it reads state the lock task keeps.
#define ZB_PAIRING_WINDOW_MS 30000u
u8 zembraPairingAllowed(void);
// The set of enrolled fingers may have changed outside this protocol (an enrolment by the hold
// gesture or the host, a touch that found none enrolled): reads it again. Lock task only.
void zembraFingersChanged(void);

void zembraCmdsInit(void);

#ifdef __cplusplus
}
#endif
