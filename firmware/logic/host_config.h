// Host commands around the protocol itself: which host protocol the device speaks, the board
// configuration box read and written in three groups, and the debug and production commands
// (debug printing, chip identification, restart for a firmware update, enrolment and matching
// on a downloaded image, template-storage reset, burn-time record, test buttons).
#pragma once
#include "lock_types.h"

#define DEBUG_UPDATE_FLAG_FRE1 0x01
#define DEBUG_UPDATE_FLAG_FRE2 0x02
#define BOARD_CFG_GROUP_LEN 8
#define BURN_CODE_TIME_LEN 128
#define QFLASH_ID 0xFFFF  // no quad flash on this board

#ifdef __cplusplus
extern "C" {
#endif

extern u8 Debug_Update_flag;

void fsmSwitchProtocol(void);
void fsmReadBoardCfg(void);
void fsmWriteBoardCfg(void);
void fsmEnDebugPrint(void);
void fsmDebugGetPara(void);
// Accepted from the wired UART only: the lock stays in its boot loader until it is reprogrammed.
void fsmDebugUpdate(void);
void fsmDebugEnrollAfterDownLoad(void);
void fsmDebugMatchAfterDownLoad(void);
void fsmDebugResetTemplateStorage(void);
void fsmBurnCodeTime(void);
void fsmTestButton1(void);
void fsmTestButton2(void);
void fsmTestButton3(void);
void fsmTestButton4(void);
void fsmDebugUpdatePreMove1(void);
void fsmDebugUpdatePreMove2(void);

#ifdef __cplusplus
}
#endif
