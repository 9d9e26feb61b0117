#include "host_fsm.h"

#include <string.h>

#include "fp_workflow.h"
#include "host_config.h"
#include "host_fp_cmds.h"
#include "host_frame.h"
#include "host_transfer.h"
#include "sys_para.h"

namespace {

struct CommandEntry {
  U8 code;
  fsmFrameFunc handler;
};

// GET_RANDOM and the codes without a row have no handler.
const CommandEntry kCommands[] = {
    {ENROLL, fsmEnroll},
    {SERACH, fsmMatch},
    {UPLOAD_IMAGE, fsmUploadImage},
    {DOWN_IMAGE, fsmDownImage},
    {Delete_ID, fsmDeleteID},
    {EMPTY_ID, fsmEmptyId},
    {SET_SYS_PARA, fsmSetSysPara},
    {GET_SYS_PARA, fsmGetSysPara},
    {SET_PWD, fsmSetPwd},
    {VFY_PWD, fsmVfyPwd},
    {SET_ADDR, fsmSetAddr},
    {Delete_MULTI_ID, fsmDeleteMultiId},
    {GET_ID_NUM, fsmGetIdNum},
    {GET_ID_LIST, fsmGetIdList},
    {INIT_SYSTEM, fsmInitSystem},
    {DEVICE_READY, deviceReady},
    {HAND_SHAKE, fsmHandshake},
    {CONFIG_ENROLL, fsmConfigEnroll},
    {CONFIG_MATCH, fsmConfigMatch},
    {INIT_SENSOR, fsmInitSensor},
    {SWITCH_PROTOCOL, fsmSwitchProtocol},
    {RESET_SENSOR_CONFIG, fsmResetSensorConfig},
    {FACTORY_TEST_VFY, fsmFactoryTestVfy},
    {FACTORY_TEST, fsmFactoryTest},
    {READ_BOARD_CFG, fsmReadBoardCfg},
    {WRITE_BOARD_CFG, fsmWriteBoardCfg},
    {DEBUG_PRINT_EN, fsmEnDebugPrint},
    {DEBUG_GET_PARA, fsmDebugGetPara},
    {DEBUG_UPDATE, fsmDebugUpdate},
    {DEBUG_ENROLL_AFTER_DOWNLOAD, fsmDebugEnrollAfterDownLoad},
    {DEBUG_MATCH_AFTER_DOWNLOAD, fsmDebugMatchAfterDownLoad},
    {DEBUG_RESET_TEMPLATE_STORAGE, fsmDebugResetTemplateStorage},
    {DEBUG_READ_ALL_FLASH, fsmDebugReadAllFlash},
    {DEBUG_READ_BURN_CODE_TIME, fsmBurnCodeTime},
    {DEBUG_IS_FINGER_LEAVE, fsmIsFingerLeave},
    {DEBUG_CHECK_DETECT_MODE, fsmCheckDetectMode},
    {DEBUG_DOWNLOAD_DATA, fsmDownData},
    {DEBUG_RECEIVE_DATA, fsmReceiveData},
    {DEBUG_STORE_DATA, fsmStoreData},
    {DEBUG_TEST_BUTTON1, fsmTestButton1},
    {DEBUG_TEST_BUTTON2, fsmTestButton2},
    {DEBUG_TEST_BUTTON3, fsmTestButton3},
    {DEBUG_TEST_BUTTON4, fsmTestButton4},
    {DEBUG_UPDATE_PRE_MOVE1, fsmDebugUpdatePreMove1},
    {DEBUG_UPDATE_PRE_MOVE2, fsmDebugUpdatePreMove2},
};

fsmFrameFunc handler_of(U8 code) { return code > 0 && code < FRAME_MAX ? g_frame_func[code] : nullptr; }

// Steps after a frame was accepted into g_recv_buff: the password gate, then the PID's route.
void dispatch_frame(void) {
  const U8 pid = g_recv_buff[FRAME_PID];
  const U8 code = g_recv_buff[FRAME_STA_LEN];
  if (Sys_ParaTag.en_passwd) {
    if (code == VFY_PWD && pid == PID_COMMAND) {
      fsmVfyPwd();
      return;
    }
    if (!Gl_Password && code != INIT_SYSTEM) {
      fsmSendAck(VFY_PWD, PS_MUST_VERIFY_PWD);
      return;
    }
  }
  switch (pid) {
    case PID_COMMAND:
      if (const fsmFrameFunc handler = handler_of(code)) {
        handler();
      } else {
        fsmSendAck(0x00, PS_COMMAND_ERR);
      }
      break;
    case PID_DATA:
    case PID_LAST_DATA:
      fsmDownLoadTask();
      break;
    case PID_DATA_ACK:
      setUpLoadTaskDoneFlag();
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" {

fsmFrameFunc g_frame_func[FRAME_MAX];

void fsmInit(void) {
  memset(g_frame_func, 0, sizeof g_frame_func);
  for (const CommandEntry& e : kCommands) g_frame_func[e.code] = e.handler;
  g_fsm_state = STATE_IDLE;
  initUploadTag();
  initDownLoadTag();
}

void qvFsmTask_v2(const uint8_t* frame, uint8_t len) {
  if (!frame) return;
  fsmTraceFrame("frame receive:", frame, len);
  if (!fsmGetFrame_v2(frame, len)) {
    // The upload task re-reads the acknowledgement fields of whatever g_recv_buff now holds.
    if (g_fsm_state == STATE_UPLOAD) setUpLoadTaskDoneFlag();
    return;
  }
  dispatch_frame();
}

void qvFsmTask(S32 ch) {
  recvTimeoutProcess();
  if (ch < 0) {
    if (g_fsm_state == STATE_UPLOAD) fsmUpLoadTask();
    return;
  }
  if (fsmGetFrame(ch, 0)) dispatch_frame();
}

void qvOpenCmdForOtherProtocol(S32 ch) {
  recvTimeoutProcess();
  if (ch < 0 || !fsmGetFrame(ch, 0)) return;
  if (g_recv_buff[FRAME_PID] != PID_COMMAND) return;
  const U8 code = g_recv_buff[FRAME_STA_LEN];
  const fsmFrameFunc handler = handler_of(code);
  if (handler && IS_QUORVEX_COMPATIBLE_PELSAR_VAILD_FUNC(code)) handler();
}

void fsmTask(S32 ch) {
  if (Protocol == PROTOCOL_QUORVEX_COMPATIBLE_PELSAR || Protocol == PROTOCOL_QUORVEX_COMPATIBLE_ORVI) {
    qvOpenCmdForOtherProtocol(ch);
  } else {
    qvFsmTask(ch);
  }
}

}  // extern "C"
