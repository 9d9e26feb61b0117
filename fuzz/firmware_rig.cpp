#include "firmware_rig.h"

#include <cstring>
#include <memory>
#include <vector>

#include "board.h"
#include "host_protocol_state.h"
#include "bsp_board.h"
#include "fp_workflow.h"
#include "host_frame.h"
#include "host_codes.h"
#include "host_fsm.h"
#include "lock_task.h"
#include "machine.h"
#include "qvfp.h"
#include "standin_engine.h"
#include "sys_para.h"

namespace fuzzrig {

namespace {

struct Rig {
  sim::Board board{sim::BoardOptions{}};
  std::unique_ptr<Machine> start;

  Rig() {
    sim::engine_flash_standin(board);
    board.power_on();
    qvfp_init(nullptr);
    // The module state the host protocol keeps between frames, as after start-up.
    reset_host_protocol_state();
    board.trace().clear();
    start = std::make_unique<Machine>(board);
  }
};

Rig& rig() {
  static Rig* r = new Rig;  // lives for the whole run; the board's teardown is never needed
  return *r;
}

}  // namespace

void run_input(const std::function<void()>& body) {
  Rig& r = rig();
  struct Done {
    Machine& start;
    ~Done() { start.input_done(); }
  } done{*r.start};
  try {
    body();
    oslock_task(nullptr);
  } catch (const sim::BoardRestart&) {
    // The firmware asked for a restart: the input ends here.
  }
}

void for_each_record(const uint8_t* data, size_t size, const std::function<void(const uint8_t*, size_t)>& fn) {
  size_t at = 0;
  while (at < size) {
    const size_t n = data[at] < size - at - 1 ? data[at] : size - at - 1;
    fn(data + at + 1, n);
    at += 1 + n;
  }
}

std::vector<uint8_t> without_flash_dumps(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(data, data + size);
  for (size_t i = 0; i + FRAME_STA_LEN < size; ++i) {
    if (out[i] == FRAME_START_HIGH && out[i + 1] == FRAME_START_LOW && out[i + FRAME_PID] == PID_COMMAND &&
        out[i + FRAME_STA_LEN] == DEBUG_READ_ALL_FLASH) {
      out[i + FRAME_STA_LEN] = DEBUG_READ_BURN_CODE_TIME;  // the checksum now refuses the frame
    }
  }
  return out;
}

}  // namespace fuzzrig
