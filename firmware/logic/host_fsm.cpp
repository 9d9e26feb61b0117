#include "host_fsm.h"

#include <string.h>

#include "bsp_board.h"
#include "fp_workflow.h"
#include "host_access.h"
#include "host_config.h"
#include "host_fp_cmds.h"
#include "host_frame.h"
#include "host_transfer.h"
#include "owner_presence.h"
#include "qvlog.h"
#include "sys_para.h"

namespace {

struct CommandEntry {
  u8 code;
  fsmFrameFunc handler;
  u8 params;  // parameter bytes after the code the handler reads at least
  bool owner;  // over BLE, runs only while the owner is present (see owner_presence.h)
  bool reads = false;  // only reads: also served beside work the other line started
};

constexpr bool kOwner = true, kOpen = false, kReads = true;

// GET_RANDOM and the codes without a row have no handler. Over BLE, everything that changes who
// can open the lock, credentials or parameters, moves the motor, or reveals fingerprint data or
// flash contents needs the owner; status reads stay open. So do the password checks (a radio
// central could otherwise guess without limit) and the host's search (the owner's next touch
// would feed a stranger's search instead of opening the lock).
const CommandEntry kCommands[] = {
    {ENROLL, fsmEnroll, 2, kOwner},
    {SERACH, fsmMatch, 0, kOwner},
    {UPLOAD_IMAGE, fsmUploadImage, 1, kOwner},
    {DOWN_IMAGE, fsmDownImage, 3, kOwner},
    {Delete_ID, fsmDeleteID, 2, kOwner},
    {EMPTY_ID, fsmEmptyId, 0, kOwner},
    {SET_SYS_PARA, fsmSetSysPara, 2, kOwner},
    {GET_SYS_PARA, fsmGetSysPara, 0, kOpen, kReads},
    {SET_PWD, fsmSetPwd, 4, kOwner},
    {VFY_PWD, fsmVfyPwd, 4, kOwner},
    {SET_ADDR, fsmSetAddr, 4, kOwner},
    {Delete_MULTI_ID, fsmDeleteMultiId, 4, kOwner},
    {GET_ID_NUM, fsmGetIdNum, 0, kOpen, kReads},
    {GET_ID_LIST, fsmGetIdList, 1, kOpen, kReads},
    {INIT_SYSTEM, fsmInitSystem, 0, kOwner},
    {DEVICE_READY, deviceReady, 0, kOpen, kReads},
    {HAND_SHAKE, fsmHandshake, 0, kOpen, kReads},
    {CONFIG_ENROLL, fsmConfigEnroll, 4, kOwner},
    {CONFIG_MATCH, fsmConfigMatch, 6, kOwner},
    {INIT_SENSOR, fsmInitSensor, 0, kOwner},
    {SWITCH_PROTOCOL, fsmSwitchProtocol, 2, kOwner},
    {RESET_SENSOR_CONFIG, fsmResetSensorConfig, 0, kOpen},
    {FACTORY_TEST_VFY, fsmFactoryTestVfy, 4, kOwner},
    {FACTORY_TEST, fsmFactoryTest, 0, kOwner},
    {READ_BOARD_CFG, fsmReadBoardCfg, 0, kOpen, kReads},
    {WRITE_BOARD_CFG, fsmWriteBoardCfg, 1, kOwner},
    {DEBUG_PRINT_EN, fsmEnDebugPrint, 1, kOwner},
    {DEBUG_GET_PARA, fsmDebugGetPara, 0, kOpen, kReads},
    {DEBUG_UPDATE, fsmDebugUpdate, 0, kOpen},  // refused over BLE by its handler
    {DEBUG_ENROLL_AFTER_DOWNLOAD, fsmDebugEnrollAfterDownLoad, 3, kOwner},
    {DEBUG_MATCH_AFTER_DOWNLOAD, fsmDebugMatchAfterDownLoad, 0, kOwner},
    {DEBUG_RESET_TEMPLATE_STORAGE, fsmDebugResetTemplateStorage, 0, kOwner},
    {DEBUG_READ_ALL_FLASH, fsmDebugReadAllFlash, 0, kOwner},
    {DEBUG_READ_BURN_CODE_TIME, fsmBurnCodeTime, 0, kOwner, kReads},
    {DEBUG_IS_FINGER_LEAVE, fsmIsFingerLeave, 0, kOpen},
    {DEBUG_CHECK_DETECT_MODE, fsmCheckDetectMode, 0, kOpen},
    {DEBUG_DOWNLOAD_DATA, fsmDownData, 4, kOwner},
    {DEBUG_RECEIVE_DATA, fsmReceiveData, 0, kOwner},
    {DEBUG_STORE_DATA, fsmStoreData, 4, kOwner},
    {DEBUG_TEST_BUTTON1, fsmTestButton1, 0, kOpen},
    {DEBUG_TEST_BUTTON2, fsmTestButton2, 0, kOpen},
    {DEBUG_TEST_BUTTON3, fsmTestButton3, 0, kOpen},
    {DEBUG_TEST_BUTTON4, fsmTestButton4, 0, kOpen},
    {DEBUG_UPDATE_PRE_MOVE1, fsmDebugUpdatePreMove1, 0, kOwner},
    {DEBUG_UPDATE_PRE_MOVE2, fsmDebugUpdatePreMove2, 0, kOwner},
};

const CommandEntry* entry_of(u8 code) {
  for (const CommandEntry& e : kCommands)
    if (e.code == code) return &e;
  return nullptr;
}

fsmFrameFunc handler_of(u8 code) { return code > 0 && code < FRAME_MAX ? g_frame_func[code] : nullptr; }

// Runs the handler of CODE, or refuses a request shorter than the parameters it reads: they
// would come from the checksum or an earlier frame.
void run_command(u8 code) {
  const fsmFrameFunc handler = handler_of(code);
  if (!handler) {
    fsmSendAck(0x00, PS_COMMAND_ERR);
    return;
  }
  const CommandEntry* e = entry_of(code);
  if (e && fsmParamCount() < e->params) {
    fsmSendAck(code, PS_PARAM_ERROR);
    return;
  }
  handler();
}

// Runs CODE beside the other line's work: the handler's return to idle does not end that work.
void run_keeping_state(u8 code) {
  const _FsmState kept = g_fsm_state;
  run_command(code);
  g_fsm_state = kept;
}

// While work the other line started is in progress (a host's search or enrolment waiting for a finger, a transfer), a
// request may read beside it, the state kept as it was; anything that would change it, data packets and
// acknowledgements included, is refused with PS_COMMAND_ERR (the code echoed), as a command this line cannot run now.
bool served_beside_other_work(u8 pid, u8 code) {
  if (!BSP_work_held_by_other(g_packet_type)) return false;
  const CommandEntry* e = entry_of(code);
  if (pid == PID_COMMAND && e && e->reads) {
    run_keeping_state(code);
  } else {
    QVLOGE("refused: the other line's work is in progress");
    fsmSendAck(pid == PID_COMMAND ? code : 0x00, PS_COMMAND_ERR);
  }
  return true;
}

// Over BLE, data packets and acknowledgements carry transfers that need the owner as well.
bool needs_owner(u8 pid, u8 code) {
  if (pid != PID_COMMAND) return true;
  const CommandEntry* e = entry_of(code);
  return e && e->owner;
}

// Steps after a frame was accepted into g_recv_buff: the owner's presence for BLE, the password
// gate, then the PID's route. The owner comes first so that a password check over BLE needs the
// owner too.
void dispatch_frame(void) {
  const u8 pid = g_recv_buff[FRAME_PID];
  const u8 code = request_code();
  if (g_packet_type == TYPE_BT_PACKAGE && needs_owner(pid, code) && !owner_present()) {
    QVLOGE("refused over BLE: no owner finger");
    fsmSendAck(pid == PID_COMMAND ? code : 0x00, PS_MUST_VERIFY_PWD);
    return;
  }
  if (Sys_ParaTag.en_passwd) {
    if (code == VFY_PWD && pid == PID_COMMAND) {
      // Checking the password does not end the other line's work.
      if (BSP_work_held_by_other(g_packet_type)) {
        run_keeping_state(VFY_PWD);
      } else {
        run_command(VFY_PWD);
      }
      return;
    }
    // No exception for INIT_SYSTEM: its factory sequence unlocks the motor and enrols.
    if (!Gl_Password) {
      fsmSendAck(VFY_PWD, PS_MUST_VERIFY_PWD);
      return;
    }
  }
  if (served_beside_other_work(pid, code)) return;
  switch (pid) {
    case PID_COMMAND:
      run_command(code);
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
    if (g_fsm_state == STATE_UPLOAD && !BSP_work_held_by_other(g_packet_type)) setUpLoadTaskDoneFlag();
    return;
  }
  dispatch_frame();
}

void qvFsmTask(s32 ch) {
  recvTimeoutProcess();
  if (ch < 0) {
    if (g_fsm_state == STATE_UPLOAD) fsmUpLoadTask();
    return;
  }
  if (fsmGetFrame(ch, 0)) dispatch_frame();
}

void qvOpenCmdForOtherProtocol(s32 ch) {
  recvTimeoutProcess();
  if (ch < 0 || !fsmGetFrame(ch, 0)) return;
  if (g_recv_buff[FRAME_PID] != PID_COMMAND) return;
  const u8 code = request_code();
  if (handler_of(code) && IS_QUORVEX_COMPATIBLE_PELSAR_VAILD_FUNC(code)) run_command(code);
}

void fsmTask(s32 ch) {
  if (Protocol == PROTOCOL_QUORVEX_COMPATIBLE_PELSAR || Protocol == PROTOCOL_QUORVEX_COMPATIBLE_ORVI) {
    qvOpenCmdForOtherProtocol(ch);
  } else {
    qvFsmTask(ch);
  }
}

void fsmIdleReply(u8 status) {
  g_fsm_state = STATE_IDLE;
  fsmSendAck(request_code(), status);
}

}  // extern "C"
