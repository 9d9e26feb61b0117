#include "host_fp_cmds.h"

#include <string.h>

#include "fp_workflow.h"
#include "host_access.h"
#include "host_frame.h"
#include "host_fsm.h"
#include "platform.h"
#include "qvfp.h"
#include "sys_para.h"
#include "time_conv.h"

namespace {

constexpr u32 kUsPerSecond = 1000000u;
constexpr u32 kRefusalWaitMs = 5;
constexpr u32 kBaudSwitchWaitMs = 20, kBaudSettleMs = 2;
constexpr u8 kSearchAnyId = 0xFF;
constexpr u8 kReadyByte = 0x55;  // readiness of the emulated module protocol

// The line of the request that armed the enrolment, the search or the factory test: their later
// replies go there.
ptclPackType work_line = TYPE_UART_PACKAGE;
// The engine's bad-block count of the last initialisation, reported while work keeps the engine
// from being initialised again.
u32 last_bad_blocks;

factory_test_t init_system_test = {ALL_TEST, factoryTestfsmCallback, 0};
factory_test_t factory_test = {ALL_TEST, factoryTestfsmCallback, 0};

// A host time limit in seconds: up to 60 replaces the default (0: no limit).
u32 time_limit_us(u8 seconds, u32 fallback) {
  return seconds <= HOST_TIME_LIMIT_MAX_S ? seconds * kUsPerSecond : fallback;
}

void arm_enroll(u8 press_times, u32 timeout_us) {
  const u8 cmd = request_code();
  g_fsm_state = STATE_IDLE;
  fsmSendAck(cmd, PS_RESPONSE);
  qvfp_cancel_enroll();
  const u16 id = request_be16(1);
  Enroll_Tag.enroll_timeout = timeout_us;
  Enroll_Tag.enroll_id = static_cast<u8>(id);
  Enroll_Tag.enroll_cb = fsmEnrollCallback;
  Enroll_Tag.enroll_press_times = press_times;
  if (id >= MAX_ID || qvfp_get_enrollid_status(id) == 1) {
    platform_msleep(kRefusalWaitMs);
    fsmSendAck(cmd, id >= MAX_ID ? PS_ADDRESS_OVER : PS_ID_ALREADY_EXIST);
    return;
  }
  g_fsm_state = STATE_ENROLL;
  Enroll_Tag.start_tick = platform_timer_us_tick();
  Enroll_Tag.enroll_cmd = cmd;
  work_line = g_packet_type;
}

void arm_match(u8 cmd, u8 show_timeout, u32 timeout_us, u16 reply_len) {
  const u8 reply[6] = {request_code(), PS_RESPONSE, 0, 0, 0, 0};
  fsmSendFrame(PID_ACK, reply_len, reply);
  Match_Tag.match_id = kSearchAnyId;
  Match_Tag.match_timeout = timeout_us;
  Match_Tag.match_time = 0;
  Match_Tag.isShow_timeoutInfo = show_timeout;
  Match_Tag.match_cmd = cmd;
  Match_Tag.match_cb = fsmMatchCallback;
  work_line = g_packet_type;
  g_fsm_state = STATE_MATCH;
  Match_Tag.start_tick = platform_timer_us_tick();
  // Awake until the limit, so that the status tick ends the wait on time.
  if (timeout_us) wake_lock_timeout(timeout_us / kUsPerSecond + 1);
}

bool enroll_timed_out() {
  return Enroll_Tag.enroll_timeout && calculateTimeElapse(Enroll_Tag.start_tick) > Enroll_Tag.enroll_timeout;
}

void request_factory_test(factory_test_t* record) {
  record->item = ALL_TEST;
  record->factoryTestCallback = factoryTestfsmCallback;
  if (factory_test_request(record)) work_line = g_packet_type;
}

// What the host hears of one factory-test report: a debug line and, for some, a reply naming
// the failing stage.
constexpr s16 kNoReply = -1;
struct ReportOutcome {
  const char* text;  // null: no line
  s16 stage;         // reply [code, stage], or kNoReply
};
enum ReportColumn { kStarted, kPassed, kFailed, kTimedOut, kOtherStage, kColumns };
struct ReportRow {
  MmiTestCmdRes res;
  ReportOutcome outcome[kColumns];
};

constexpr ReportOutcome kNothing = {nullptr, kNoReply};
// Outcomes shared by several columns of a row.
constexpr ReportOutcome kSensorFail = {"Data_Calibration failed over 15s", 1};
constexpr ReportOutcome kAdcFail = {"ADC_Power_Test failed", 2};
constexpr ReportOutcome kLedFail = {"Fsm_LED_status failed", kNoReply};
constexpr ReportOutcome kMotorFail = {"Fsm_Motor_status failed", kNoReply};
constexpr ReportOutcome kModeFail = {"TestMode failed", kNoReply};

constexpr ReportRow kReports[] = {
    {CMD_TEST_ALL_RES, {kModeFail, {"TestMode pass", 0}, kModeFail, kModeFail, kModeFail}},
    {CMD_INIT_SENSOR_RES,
     {{"Data_Calibration test now ...", kNoReply}, {"Data_Calibration pass", kNoReply}, kSensorFail, kSensorFail,
      kSensorFail}},
    {CMD_TEST_ADC_RES,
     {{"POWER ADC now ...", kNoReply}, {"ADC_Power_Test pass", kNoReply}, kAdcFail, kAdcFail, kAdcFail}},
    {CMD_TEST_LED_RES, {{"LED_Test ...", kNoReply}, {"Fsm_LED_status pass", kNoReply}, kLedFail, kLedFail, kLedFail}},
    {CMD_TEST_MOTOR_RES,
     {{"Motor_Test ...", kNoReply}, {"Fsm_Motor_status pass", kNoReply}, kMotorFail, kMotorFail, kMotorFail}},
    {CMD_TEST_FP_ID_RES,
     {{"get_chip_id_Test ...", kNoReply}, {"get_chip_id_Test pass", kNoReply}, {"get_chip_id_Test failed", kNoReply},
      kNothing, kNothing}},
    {CMD_TEST_FP_ENROLL_RES,
     {{"Enroll_Test ...", kNoReply}, {"Fsm_Enroll_status pass", kNoReply}, {"Fsm_Enroll_status failed", 3},
      {"Fsm_Enroll_status failed  over 15s", ERR_TIMEOUT}, kNothing}},
    {CMD_TEST_FP_MATCH_RES,
     {{"Match_Test ...", kNoReply}, {"Fsm_Match_status  pass", kNoReply}, {"Fsm_Match_status failed", 4},
      {"Fsm_Match_status failed  over 15s", ERR_TIMEOUT}, kNothing}},
};

ReportColumn column_of(uint8_t result) {
  switch (result) {
    case CMD_START: return kStarted;
    case CMD_SUCCESS: return kPassed;
    case CMD_FAIL: return kFailed;
    case ERR_TIMEOUT: return kTimedOut;
    default: return kOtherStage;
  }
}

}  // namespace

extern "C" {

void fsmEnroll(void) { arm_enroll(DEFAULT_ENROLL_TIMES, ENROLL_ARM_TIMEOUT_US); }

void fsmConfigEnroll(void) {
  const u8 times = request_byte(3) ? request_byte(3) : DEFAULT_ENROLL_TIMES;
  arm_enroll(times, time_limit_us(request_byte(4), ENROLL_ARM_TIMEOUT_US));
}

void fsmEnrollCallback(u8 step) {
  // A rejected placement ends the enrolment; its code must not read as the final count. A
  // stopped one is reported too, so the host need not wait for a reply that never comes.
  u8 status = PS_OK;
  if (step == ERR_FP_EROLL_DETECT) {
    status = PS_ENROLL_ERR;
  } else if (step == ENROLL_STEP_STOPPED) {
    status = enroll_timed_out() ? PS_TIMEOUT : PS_ENROLL_ERR;
  } else if (step < Enroll_Tag.enroll_press_times) {
    status = PS_NO_ERROR;
  }
  const ReplyLine line(work_line);
  fsmSendAck(Enroll_Tag.enroll_cmd, status);
}

void fsmMatch(void) { arm_match(SERACH, 1, MATCH_ARM_TIMEOUT_US, 4); }

void fsmConfigMatch(void) {
  arm_match(CONFIG_MATCH, request_byte(6), time_limit_us(request_byte(5), MATCH_ARM_TIMEOUT_US), 6);
}

void fsmMatchCallback(MatchEnd end, s16 id, u16 score) {
  if (end == MATCH_END_TIMEOUT && !Match_Tag.isShow_timeoutInfo) return;
  static constexpr u8 kStatus[] = {PS_OK, PS_NOT_SEARCHED, PS_TIMEOUT};
  u8 reply[MATCH_RESULT_LEN] = {Match_Tag.match_cmd, kStatus[end]};
  put_be16(reply + 2, end == MATCH_END_FOUND ? static_cast<u16>(id) : MATCH_NO_ID);
  put_be16(reply + 4, end == MATCH_END_FOUND ? score : 0);
  const ReplyLine line(work_line);
  fsmSendFrame(PID_ACK, sizeof reply, reply);
}

void fsmDeleteID(void) {
  const u16 id = request_be16(1);
  u8 status = PS_DEL_TEMP_ERR;
  if (id < MAX_ID) {
    if (qvfp_get_enrollid_status(id) != 1) {
      status = PS_ID_INEXIST;
    } else if (qvfp_remove_enrollid(id) == 0) {
      status = PS_OK;
    }
  }
  fsmIdleReply(status);
}

void fsmDeleteMultiId(void) {
  const u32 first = request_be16(1), count = request_be16(3);
  u8 status = PS_DEL_TEMP_ERR;
  if (first + count <= MAX_ID) {
    for (u32 id = first; id < first + count; id++) {
      if (qvfp_remove_enrollid(static_cast<u16>(id)) != 0) {
        status = PS_DEL_TEMP_ERR;  // ids already removed stay removed
        break;
      }
      status = PS_OK;
    }
  }
  fsmIdleReply(status);
}

void fsmEmptyId(void) { fsmIdleReply(qvfp_clear_all_enrollids() == ERROR_CLEAR_FIDS ? PS_CLEAR_TEMP_ERR : PS_OK); }

void fsmGetIdNum(void) {
  const s32 n = qvfp_get_used_enrollids();
  u8 reply[4] = {request_code(), n < 0 ? static_cast<u8>(PS_INITSYSTEM_ERR) : static_cast<u8>(PS_OK), 0, 0};
  put_be16(reply + 2, n < 0 ? 0u : static_cast<u32>(n));  // the library failed: no count
  g_fsm_state = STATE_IDLE;
  fsmSendFrame(PID_ACK, sizeof reply, reply);
}

void fsmGetIdList(void) {
  memset(Index_Tab, 0, sizeof Index_Tab);
  u8 page = request_byte(1);
  u8 status = PS_OK;
  if (page >= 4) {
    page = 0;
    status = PS_PARAM_ERROR;
  } else {
    for (u32 id = 0; id < MAX_ID; id++) {
      if (qvfp_get_enrollid_status(id) == 1) Index_Tab[id / 256][(id % 256) / 8] |= static_cast<u8>(1u << (id % 8));
    }
  }
  u8 reply[2 + sizeof Index_Tab[0]] = {request_code(), status};
  memcpy(reply + 2, Index_Tab[page], sizeof Index_Tab[0]);
  g_fsm_state = STATE_IDLE;
  fsmSendFrame(PID_ACK, sizeof reply, reply);
}

void fsmGetSysPara(void) {
  u8 reply[19] = {request_code(), PS_OK};
  memcpy(reply + 2, Sys_ParaTag.version, sizeof Sys_ParaTag.version);
  put_be16(reply + 10, Sys_ParaTag.index);
  put_be16(reply + 12, Sys_ParaTag.device_add >> 16);
  put_be16(reply + 14, Sys_ParaTag.device_add);
  reply[16] = static_cast<u8>(Sys_ParaTag.pkt_size);
  reply[17] = Baud_Rate;
  reply[18] = static_cast<u8>(Protocol);
  g_fsm_state = STATE_IDLE;
  fsmSendFrame(PID_ACK, sizeof reply, reply);
}

void fsmSetSysPara(void) {
  const u8 v = request_byte(2);
  u8 status = PS_OK;
  bool switch_baud = false;
  switch (request_byte(1)) {
    case SYS_PARA_BAUDRATE:
      // A rate no host can reach would survive restarts and cut the lock off its line.
      if (v < SYS_PARA_BAUD_MIN || v > SYS_PARA_BAUD_MAX) {
        status = PS_PARAM_ERROR;
        break;
      }
      Baud_Rate = v;
      Sys_ParaTag.baudrate = v;
      WriteParaTab(&Sys_ParaTag, sizeof Sys_ParaTag);
      switch_baud = true;
      break;
    case SYS_PARA_SECLVL:
      break;
    case SYS_PARA_PACKLEN:
      if (v > 3) {
        status = PS_PARAM_ERROR;
        break;
      }
      Sys_ParaTag.pkt_size = v;
      WriteParaTab(&Sys_ParaTag, sizeof Sys_ParaTag);
      Frame_Data_Size = sysParaFrameDataSize(v);
      break;
    default:
      status = PS_INVALID_REG;
      break;
  }
  // The reply leaves at the old rate; the line switches once it has drained.
  fsmIdleReply(status);
  if (!switch_baud) return;
  platform_msleep(kBaudSwitchWaitMs);
  for (u32 polls = 0; polls < BAUD_DRAIN_POLLS && !platform_uart_send_empty(); polls++) {
  }
  platform_uart_set_baudrate(Baud_Rate * BAUD_UNIT);
  platform_msleep(kBaudSettleMs);
}

void fsmResetSensorConfig(void) { fsmIdleReply(PS_OK); }

void fsmInitSensor(void) { fsmIdleReply(qvfp_reinit_sensor_parameters() != 0 ? PS_INITSEBSOR_ERR : PS_OK); }

void fsmIsFingerLeave(void) { fsmIdleReply(qvfp_finger_leave() == 1 ? PS_OK : PS_FINGER_EXIST); }

void fsmCheckDetectMode(void) { fsmIdleReply(qvfp_detect_mode() == 0 ? PS_OK : PS_DETECT_MODE_FAIL); }

void deviceReady(void) {
  // Initialising the engine would wipe an enrolment's progress, a search's wait or the image a
  // transfer works on: while any work is in progress the answer reports the last initialisation.
  if (g_fsm_state == STATE_IDLE) {
    u32 bad_blocks = 0;
    const s32 r = qvfp_init(&bad_blocks);
    last_bad_blocks = bad_blocks;
    Device_Ready_Flag &= static_cast<u8>(~(DEVICE_READY_SENSOR_CRC_FAILE | DEVICE_READY_SENSOR_BREAKDOWN));
    if (r == ERROR_LOAD_SENSOR_PARAM) {
      Device_Ready_Flag |= DEVICE_READY_SENSOR_CRC_FAILE;
    } else if (r != 0) {
      Device_Ready_Flag |= DEVICE_READY_SENSOR_BREAKDOWN;
    }
  }
  if (Protocol == PROTOCOL_QUORVEX) {
    u8 reply[4] = {DEVICE_READY, Device_Ready_Flag, 0, 0};
    put_be16(reply + 2, last_bad_blocks);
    fsmSendFrame(PID_ACK, sizeof reply, reply);
  } else if (Protocol == PROTOCOL_QUORVEX_COMPATIBLE_PELSAR) {
    const u8 ready = kReadyByte;
    platform_uart_send_buff(&ready, 1);
  }
}

void fsmInitSystem(void) { request_factory_test(&init_system_test); }

void fsmFactoryTest(void) { request_factory_test(&factory_test); }

void fsmFactoryTestVfy(void) { fsmSendAck(request_code(), fsmPasswordMatches() ? PS_OK : PS_COMM_ERR); }

void factoryTestfsmCallback(MmiTestCmdRes res, uint8_t result) {
  for (const ReportRow& row : kReports) {
    if (row.res != res) continue;
    const ReportOutcome& o = row.outcome[column_of(result)];
    const ReplyLine line(work_line);
    if (o.text) fsmDebugPrint("%s", o.text);
    // The command code is that of the last frame received.
    if (o.stage != kNoReply) fsmSendAck(request_code(), static_cast<u8>(o.stage));
    return;
  }
}

}  // extern "C"
