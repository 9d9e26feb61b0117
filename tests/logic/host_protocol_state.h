// The host protocol's module state as the lock has it after start-up. Tests and the fuzz rig run
// many sessions in one process, where the modules' RAM is not reloaded between them.
#pragma once

#include "bsp_board.h"
#include "fp_workflow.h"
#include "host_frame.h"
#include "host_fsm.h"
#include "lock_task.h"
#include "sys_para.h"

inline void reset_host_protocol_state() {
  lock_queue_create();
  Device_Ready_Flag = 0;
  recv_len = 0;
  Last_Data_Flag = 0;
  Enroll_Tag = {};
  SysParaInit();
  fsmInit();
  g_packet_type = TYPE_UART_PACKAGE;
}
