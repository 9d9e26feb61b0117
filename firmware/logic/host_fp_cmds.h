// The host fingerprint commands: enrolment and search arming, deletion, listing, the system
// parameters, sensor commands, readiness and the factory test (the password, the address and the
// handshake are in host_access.h). Each is a handler of the dispatcher's table; parameters come
// from g_recv_buff.
#pragma once
#include "factory_test.h"
#include "fp_workflow.h"
#include "lock_types.h"

#define ENROLL_ARM_TIMEOUT_US 30000000u
#define MATCH_ARM_TIMEOUT_US 30000000u
#define HOST_TIME_LIMIT_MAX_S 60  // larger time limits keep the 30 s default
#define BAUD_DRAIN_POLLS 16777215u
// Final reply of a search: [command, status, id high, id low, score high, score low]; status
// PS_OK with the matched id, PS_NOT_SEARCHED or PS_TIMEOUT with id MATCH_NO_ID and score 0.
#define MATCH_RESULT_LEN 6
#define MATCH_NO_ID 0xFFFFu

// Parameter numbers of SET_SYS_PARA.
#define SYS_PARA_BAUDRATE 0x04
#define SYS_PARA_SECLVL 0x05
#define SYS_PARA_PACKLEN 0x06

#ifdef __cplusplus
extern "C" {
#endif

void fsmEnroll(void);
void fsmConfigEnroll(void);
// Progress of a host-armed enrolment: STEP placements done, or ERR_FP_EROLL_DETECT.
void fsmEnrollCallback(u8 step);
void fsmMatch(void);
void fsmConfigMatch(void);
// The end of an armed search (Match_Tag.match_cb): the final reply; none for a time-out when
// isShow_timeoutInfo is 0.
void fsmMatchCallback(MatchEnd end, s16 id, u16 score);
void fsmDeleteID(void);
void fsmDeleteMultiId(void);
void fsmEmptyId(void);
void fsmGetIdNum(void);
void fsmGetIdList(void);
void fsmGetSysPara(void);
void fsmSetSysPara(void);
void fsmResetSensorConfig(void);
void fsmInitSensor(void);
void fsmIsFingerLeave(void);
void fsmCheckDetectMode(void);
void deviceReady(void);
void fsmInitSystem(void);
void fsmFactoryTest(void);
void fsmFactoryTestVfy(void);
void factoryTestfsmCallback(MmiTestCmdRes res, uint8_t result);

#ifdef __cplusplus
}
#endif
