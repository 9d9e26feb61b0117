// The host protocol's password, device address and handshake commands.
#include "host_access.h"

#include "fp_workflow.h"
#include "host_frame.h"
#include "host_fsm.h"
#include "sys_para.h"

extern "C" {

// Reloads the whole parameter record into Sys_ParaTag, not just the password, so a change held
// only in memory is lost.
u8 fsmPasswordMatches(void) {
  ReadParaTab(&Sys_ParaTag, sizeof Sys_ParaTag);
  return request_be32(1) == Sys_ParaTag.pwd ? 1 : 0;
}

// Clearing Gl_Password shuts the gate again, so the host must then verify with the new password.
void fsmSetPwd(void) {
  Sys_ParaTag.pwd = request_be32(1);
  Sys_ParaTag.en_passwd = 1;
  Gl_Password = 0;
  WriteParaTab(&Sys_ParaTag, sizeof Sys_ParaTag);
  fsmIdleReply(PS_OK);
}

// A wrong password also shuts a gate that an earlier success opened.
void fsmVfyPwd(void) {
  const bool ok = fsmPasswordMatches();
  Gl_Password = ok ? 1 : 0;
  fsmIdleReply(ok ? PS_OK : PS_INVALID_PASSWORD);
}

// The old address is saved before the overwrite because the reply frame needs it.
void fsmSetAddr(void) {
  const u32 old_addr = Sys_ParaTag.device_add;
  Sys_ParaTag.device_add = request_be32(1);
  WriteParaTab(&Sys_ParaTag, sizeof Sys_ParaTag);
  g_fsm_state = STATE_IDLE;
  const u8 reply[2] = {request_code(), PS_OK};
  fsmSendFrameTmp(PID_ACK, sizeof reply, reply, old_addr);
}

void fsmHandshake(void) { fsmIdleReply(PS_OK); }

}  // extern "C"
