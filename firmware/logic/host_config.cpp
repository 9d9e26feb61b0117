#include "host_config.h"

#include <string.h>

#include "board_property.h"
#include "bsp_board.h"
#include "fp_workflow.h"
#include "host_frame.h"
#include "host_fsm.h"
#include "host_transfer.h"
#include "platform.h"
#include "qvfp.h"
#include "sys_para.h"

namespace {

constexpr u32 kGroupGapMs = 5;
constexpr u32 kUpdateGapMs = 3;
constexpr u8 kGetParaLen = 32;
constexpr u8 kBootLoader = 1;

// Board configuration groups in transfer order; `wait` travels as two bytes, high byte first.
enum class Field : u8 { policy, ver, mode, adv, interval, duty, hint, adc, block, delay, wait_high, wait_low,
                        roll, frun, brun, sflash, qflash, light, breath, bfreq };
struct Group {
  u8 count;
  Field fields[BOARD_CFG_GROUP_LEN];
};
constexpr Group kGroups[] = {
    {8, {Field::policy, Field::ver, Field::mode, Field::adv, Field::interval, Field::duty, Field::hint, Field::adc}},
    {8, {Field::block, Field::delay, Field::wait_high, Field::wait_low, Field::roll, Field::frun, Field::brun,
         Field::sflash}},
    {4, {Field::qflash, Field::light, Field::breath, Field::bfreq}},
};
constexpr u8 kGroupCount = sizeof kGroups / sizeof kGroups[0];

u8 Burn_Code_Time_Buff[2 + BURN_CODE_TIME_LEN];
u16 fid;

u8& byte_of(ConfigBox_t& box, Field f) {
  switch (f) {
    case Field::policy: return box.policy;
    case Field::ver: return box.ver;
    case Field::mode: return box.mode;
    case Field::adv: return box.adv;
    case Field::interval: return box.interval;
    case Field::duty: return box.duty;
    case Field::hint: return box.hint;
    case Field::adc: return box.adc;
    case Field::block: return box.block;
    case Field::delay: return box.delay;
    case Field::roll: return box.roll;
    case Field::frun: return box.frun;
    case Field::brun: return box.brun;
    case Field::sflash: return box.sflash;
    case Field::qflash: return box.qflash;
    case Field::light: return box.light;
    case Field::breath: return box.breath;
    case Field::bfreq: return box.bfreq;
    default: return box.reserved;  // wait is handled by the callers
  }
}

u8 read_field(ConfigBox_t& box, Field f) {
  if (f == Field::wait_high) return static_cast<u8>(box.wait >> 8);
  if (f == Field::wait_low) return static_cast<u8>(box.wait);
  return byte_of(box, f);
}

void write_field(ConfigBox_t& box, Field f, u8 v) {
  if (f == Field::wait_high) {
    box.wait = static_cast<u16>(v << 8 | (box.wait & 0xFF));
  } else if (f == Field::wait_low) {
    box.wait = static_cast<u16>((box.wait & 0xFF00) | v);
  } else {
    byte_of(box, f) = v;
  }
}

void set_idle_and_reply_ok(u8 code) {
  g_fsm_state = STATE_IDLE;
  fsmSendAck(code, PS_OK);
}

}  // namespace

extern "C" {

u8 Debug_Update_flag;

// Request: [code, protocol number, kept across restarts].
void fsmSwitchProtocol(void) {
  g_fsm_state = STATE_IDLE;
  const u8 number = request_byte(1);
  u8 status = PS_SWITCH_PROTOCOL_FAIL;
  if (number >= PROTOCOL_QUORVEX && number <= PROTOCOL_QUORVEX_COMPATIBLE_ORVI) {
    Protocol = number;
    if (request_byte(2)) {
      Sys_ParaTag.protocol = number;
      WriteParaTab(&Sys_ParaTag, sizeof Sys_ParaTag);
    }
    status = PS_OK;
  }
  fsmSendAck(SWITCH_PROTOCOL, status);
}

// One reply per group: [code, group, the group's bytes].
void fsmReadBoardCfg(void) {
  ConfigBox_t& box = bsp_ctx.configBox;
  for (u8 g = 0; g < kGroupCount; g++) {
    if (g) platform_msleep(kGroupGapMs);
    u8 r[2 + BOARD_CFG_GROUP_LEN] = {READ_BOARD_CFG, g};
    for (u8 i = 0; i < kGroups[g].count; i++) r[2 + i] = read_field(box, kGroups[g].fields[i]);
    fsmSendFrame(PID_ACK, sizeof r, r);
  }
}

// Request: [code, group, the group's bytes].
void fsmWriteBoardCfg(void) {
  ConfigBox_t box = bsp_ctx.configBox;
  const u8 g = request_byte(1);
  // A group's bytes must all be in the request: bytes past it belong to the checksum.
  if (g < kGroupCount && fsmParamCount() < 1u + kGroups[g].count) {
    fsmSendAck(WRITE_BOARD_CFG, PS_PARAM_ERROR);
    return;
  }
  if (g < kGroupCount) {
    for (u8 i = 0; i < kGroups[g].count; i++) write_field(box, kGroups[g].fields[i], request_byte(2 + i));
  }
  // Persisted whatever the group number, as the host expects an answer either way; settings the
  // hardware cannot apply are refused and nothing changes.
  fsmSendAck(WRITE_BOARD_CFG, update_bsp_property(&box) == 0 ? PS_OK : PS_PARAM_ERROR);
}

// Request: [code, on].
void fsmEnDebugPrint(void) {
  g_fsm_state = STATE_IDLE;
  Sys_ParaTag.en_debug_print = request_byte(1) ? 1 : 0;
  WriteParaTab(&Sys_ParaTag, sizeof Sys_ParaTag);
  fsmSendAck(DEBUG_PRINT_EN, PS_OK);
}

// Reply: code, status, 0, chip id, quad flash id, zeros up to kGetParaLen.
void fsmDebugGetPara(void) {
  g_fsm_state = STATE_IDLE;
  u8 r[kGetParaLen] = {DEBUG_GET_PARA, PS_OK, 0x00, static_cast<u8>(qvfp_get_chipid()), QFLASH_ID >> 8,
                       QFLASH_ID & 0xFF};
  fsmSendFrame(PID_ACK, sizeof r, r);
}

void fsmDebugUpdate(void) {
  // A phone must not be able to take the lock out of service: the boot loader stays until the
  // lock is reprogrammed by wire.
  if (g_packet_type != TYPE_UART_PACKAGE) {
    fsmSendAck(DEBUG_UPDATE, PS_COMMAND_ERR);
    return;
  }
  set_idle_and_reply_ok(DEBUG_UPDATE);
  platform_msleep(kUpdateGapMs);
  while (!platform_uart_send_empty()) {
  }
  platform_sys_reset(kBootLoader);
}

// Request: [code, id (2 bytes), finish]: a downloaded image is one placement, finish ends the enrolment.
void fsmDebugEnrollAfterDownLoad(void) {
  g_fsm_state = STATE_IDLE;
  const u16 id = request_be16(1);
  const u8 finish = request_byte(3);
  u8 status;
  const s32 held = id < MAX_ID ? qvfp_get_enrollid_status(id) : 0;
  if (id >= MAX_ID) {
    status = PS_ADDRESS_OVER;
  } else if (held < 0) {
    status = PS_INITSYSTEM_ERR;  // the library cannot say which ids are free: enrol nothing
  } else if (held) {
    status = PS_ID_ALREADY_EXIST;
  } else if (finish) {
    status = qvfp_post_enroll() == 0 ? PS_OK : PS_ENROLL_ERR;
  } else if (fsmTakeDownloadedBlock()) {
    sensor_save_download_buf();
    status = sensor_enroll_image_testing(static_cast<u8>(id)) > 0 ? PS_NO_ERROR : PS_GET_IMG_ERR;
  } else {
    status = PS_GET_IMG_ERR;
  }
  fsmSendAck(DEBUG_ENROLL_AFTER_DOWNLOAD, status);
}

// Reply: [code, status, the engine's result (2 bytes)].
void fsmDebugMatchAfterDownLoad(void) {
  g_fsm_state = STATE_IDLE;
  u8 r[4] = {DEBUG_MATCH_AFTER_DOWNLOAD, PS_GET_IMG_ERR, 0, 0};
  if (fsmTakeDownloadedBlock()) {
    sensor_save_download_buf();
    const s32 result = sensor_authenticate_image_testing();
    if (result == ERROR_AUTH_NO_MATCH) {
      r[1] = PS_NOT_SEARCHED;
    } else if (result != ERROR_BAD_IMAGE) {
      r[1] = PS_OK;
      r[2] = static_cast<u8>(result >> 8);
      r[3] = static_cast<u8>(result);
    }
  }
  fsmSendFrame(PID_ACK, sizeof r, r);
}

void fsmDebugResetTemplateStorage(void) {
  g_fsm_state = STATE_IDLE;
  fsmSendAck(DEBUG_RESET_TEMPLATE_STORAGE, qvfp_reset_templates_storage() == 0 ? PS_OK : PS_CLEAR_BADBLOCKS_ERR);
}

void fsmBurnCodeTime(void) {
  g_fsm_state = STATE_IDLE;
  Burn_Code_Time_Buff[0] = DEBUG_READ_BURN_CODE_TIME;
  Burn_Code_Time_Buff[1] = PS_OK;
  readBurnCodeTime(Burn_Code_Time_Buff + 2, BURN_CODE_TIME_LEN);
  fsmSendFrame(PID_ACK, sizeof Burn_Code_Time_Buff, Burn_Code_Time_Buff);
}

void fsmTestButton1(void) {
  g_fsm_state = STATE_IDLE;
  u8 r[2] = {DEBUG_TEST_BUTTON1, PS_OK};
  fsmSendFrame(PID_COMMAND, sizeof r, r);
}

void fsmTestButton2(void) { set_idle_and_reply_ok(DEBUG_TEST_BUTTON2); }

void fsmTestButton3(void) {
  g_fsm_state = STATE_IDLE;
  fsmDebugPrint("[%s:%d] ---> FID %d\r\n", __func__, __LINE__, fid);
  fsmDebugPrint("[%s:%d] ---> amount %d\r\n", __func__, __LINE__, 0);
  fid++;
  fsmSendAck(DEBUG_TEST_BUTTON3, PS_OK);
}

void fsmTestButton4(void) { set_idle_and_reply_ok(DEBUG_TEST_BUTTON4); }

void fsmDebugUpdatePreMove1(void) {
  Debug_Update_flag |= DEBUG_UPDATE_FLAG_FRE1;
  set_idle_and_reply_ok(DEBUG_UPDATE_PRE_MOVE1);
}

void fsmDebugUpdatePreMove2(void) {
  Debug_Update_flag |= DEBUG_UPDATE_FLAG_FRE2;
  set_idle_and_reply_ok(DEBUG_UPDATE_PRE_MOVE2);
}

}  // extern "C"
