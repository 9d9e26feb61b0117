#include "host_unit_fixture.h"

#include "host_protocol_state.h"

#include "bsp_board.h"
#include "fp_workflow.h"
#include "host_frame.h"
#include "host_fsm.h"
#include "lock_task.h"
#include "qvfp.h"
#include "standin_engine.h"
#include "sys_para.h"

void HostUnit::SetUp() {
  sim::engine_flash_standin(board_);
  ASSERT_TRUE(board_.power_on());
  ASSERT_EQ(qvfp_init(nullptr), 0);
  // Module state lives on between tests in one process; a fresh board has blank flash.
  reset_host_protocol_state();
  // A phone is connected, so BLE replies leave as notifications.
  board_.ble_connect();
  board_.radio().drain();
}

std::vector<std::string> HostUnit::logs(size_t from, const std::string& needle) {
  std::vector<std::string> out;
  const auto& lines = board_.trace().lines();
  for (size_t i = from; i < lines.size(); i++) {
    if (lines[i].find(" log ") != std::string::npos && lines[i].find(needle) != std::string::npos) out.push_back(lines[i]);
  }
  return out;
}

std::vector<std::string> HostUnit::burst(const hostwire::Bytes& bytes) {
  const size_t from = mark();
  qvFsmTask_v2(bytes.data(), static_cast<uint8_t>(bytes.size()));
  return sent(from);
}

uint32_t HostUnit::stream(const hostwire::Bytes& bytes, uint8_t err_flag) {
  uint32_t last = 0;
  for (uint8_t b : bytes) last = fsmGetFrame(b, err_flag);
  return last;
}
