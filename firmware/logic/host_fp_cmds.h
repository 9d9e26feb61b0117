// The host fingerprint commands: enrolment and search arming, deletion, listing, the system
// parameters, the password, the device address, sensor commands, readiness and the factory test.
// Each is a handler of the dispatcher's table; parameters come from g_recv_buff.
#pragma once
#include "factory_test.h"
#include "lock_types.h"

#define ENROLL_ARM_TIMEOUT_US 30000000u
#define MATCH_ARM_TIMEOUT_US 30000000u
#define HOST_TIME_LIMIT_MAX_S 60  // larger time limits keep the 30 s default
#define BAUD_DRAIN_POLLS 16777215u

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
void fsmDeleteID(void);
void fsmDeleteMultiId(void);
void fsmEmptyId(void);
void fsmGetIdNum(void);
void fsmGetIdList(void);
void fsmGetSysPara(void);
void fsmSetSysPara(void);
void fsmSetPwd(void);
void fsmVfyPwd(void);
void fsmSetAddr(void);
void fsmHandshake(void);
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
