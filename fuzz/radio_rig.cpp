#include "radio_rig.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "board.h"
#include "bsp_board.h"
#include "central.h"
#include "firmware_rig.h"
#include "gatt_app.h"
#include "host_protocol_state.h"
#include "kit_bus.h"
#include "lock_task.h"
#include "machine.h"
#include "platform.h"
#include "sim_kit.h"
#include "standin_engine.h"
#include "trace.h"

namespace fuzzrig {

namespace {

using sim::att::Pdu;
namespace att = sim::att;

[[noreturn]] void broken(const std::string& what, const Pdu& pdu) {
  std::fprintf(stderr, "radio rig: %s: %s\n", what.c_str(), sim::Trace::hex(pdu.data(), pdu.size()).c_str());
  std::abort();
}

// The central's end of the link: keeps what the lock sent since the last look and checks each.
struct Peer : sim::Bearer {
  sim::RadioKit* kit = nullptr;
  bool up = false;
  std::optional<sim::PairResult> paired;
  std::vector<Pdu> answers;  // everything but notifications

  void link_up() override { up = true; }
  void link_down() override { up = false; }
  void pair_result(sim::PairResult r) override { paired = r; }
  void receive(const Pdu& pdu) override {
    if (pdu.empty()) broken("empty PDU from the lock", pdu);
    if (pdu.size() > kit->mtu()) broken("PDU longer than the MTU " + std::to_string(kit->mtu()), pdu);
    if (!up) broken("PDU on a link that is down", pdu);
    if (pdu[0] != att::kNotify) answers.push_back(pdu);
  }
};

// Accepted writes wait here for the lock task, which takes each as the board layer's request
// copy would carry it (length byte first). The rig serves them itself: the board layer's copies
// outlive a restart in this one process, where they would not outlive the chip's RAM.
std::deque<std::vector<uint8_t>> g_writes;

void rig_deliver(int event, const uint8_t* data, uint16_t length) {
  if (event == EVT_BT_REV_BUF && length > 0 && length <= FRAME_LENGTH) {
    std::vector<uint8_t> copy(1 + length);
    copy[0] = static_cast<uint8_t>(length);
    std::memcpy(copy.data() + 1, data, length);
    g_writes.push_back(std::move(copy));
    return;
  }
  // Empty and over-long writes go the board layer's way, which refuses them before any copy; the
  // buffer is never null, as the platform's is not.
  std::vector<uint8_t> copy(data, data + length);
  copy.resize(length + 1u);
  platform_bluetooth_event_notify(static_cast<bluetoothEvent>(event), copy.data(), length);
}

void lock_task() {
  // The request copy the lock task is handed sits at one place, as the board layer's does: the
  // firmware may keep its address in RAM, which then reads the same from one run to the next.
  static uint8_t request[1 + FRAME_LENGTH];
  for (;;) {
    oslock_task(nullptr);
    if (g_writes.empty()) return;
    const std::vector<uint8_t> write = std::move(g_writes.front());
    g_writes.pop_front();
    std::copy(write.begin(), write.end(), request);
    BSP_bluetooth_process(request);
  }
}

struct Rig {
  sim::Board board{sim::BoardOptions{}};
  Peer peer;
  Peer peer_at_start;
  std::unique_ptr<Machine> start;

  Rig() {
    // The kit binds the GATT application by weak references; this strong one links it in from
    // its library, as the image's whole archives do.
    if (GetCharListDim() == 0) broken("no GATT application", {});
    sim::engine_flash_standin(board);
    // The start-up as after a reset: the chip's peripherals, then the board layer.
    board.power_on();
    peer.kit = &board.radio();
    reset_host_protocol_state();
    BSP_initialize();
    sim_radio_kit_start(rig_deliver);
    lock_task();
    board.trace().clear();
    peer_at_start = peer;
    start = std::make_unique<Machine>(board);
  }
  void input_done() {
    start->input_done();
    peer = peer_at_start;
    g_writes.clear();
  }
};

Rig& rig() {
  static Rig* r = new Rig;  // lives for the whole run; the board's teardown is never needed
  return *r;
}

// The opcodes the kit serves as requests: each gets exactly one answer.
bool is_request(uint8_t op) {
  switch (op) {
    case att::kMtuReq:
    case att::kFindInfoReq:
    case att::kFindByTypeReq:
    case att::kReadByTypeReq:
    case att::kReadReq:
    case att::kReadBlobReq:
    case att::kReadMultipleReq:
    case att::kReadByGroupReq:
    case att::kWriteReq:
    case att::kPrepareWriteReq:
    case att::kExecuteWriteReq: return true;
    default: return false;
  }
}

}  // namespace

void Link::connect() {
  Rig& r = rig();
  if (r.peer.up) return;
  r.board.radio().connect(&r.peer, sim::Central::kDefaultAddress);
  r.board.radio().drain();
  lock_task();
}

void Link::disconnect() {
  Rig& r = rig();
  if (!r.peer.up) return;
  r.board.radio().disconnect(&r.peer);
  r.board.radio().drain();
  lock_task();
}

bool Link::pair() {
  Rig& r = rig();
  r.peer.paired.reset();
  r.board.radio().pair(&r.peer);
  r.board.radio().drain();
  lock_task();
  return r.board.radio().encrypted();
}

void Link::send(const Pdu& pdu) {
  Rig& r = rig();
  r.peer.answers.clear();
  const bool up = r.peer.up;
  r.board.radio().send(&r.peer, pdu);
  r.board.radio().drain();
  const std::vector<Pdu> answers = std::move(r.peer.answers);
  r.peer.answers.clear();
  if (up && !pdu.empty()) {
    const uint8_t op = pdu[0];
    if (att::is_command(op) || op == att::kConfirm) {
      if (!answers.empty()) broken("answer to a command", answers.front());
    } else if (is_request(op)) {
      if (answers.size() != 1) broken(std::to_string(answers.size()) + " answers to the request", pdu);
      const Pdu& a = answers.front();
      const bool response = a[0] == op + 1;
      const bool error = a[0] == att::kErrorRsp && a.size() == 5 && a[1] == op;
      if (!response && !error) broken("answer naming another request", a);
    }
  }
  lock_task();
}

void Link::write_rx(const uint8_t* value, size_t n, bool request) {
  Pdu pdu{request ? att::kWriteReq : att::kWriteCmd};
  att::put16(pdu, GATT_HD_RX);
  pdu.insert(pdu.end(), value, value + n);
  send(pdu);
}

uint32_t Link::token() const {
  u32 token = 0;
  return platform_bluetooth_get_token(&token) > 0 ? token : 0;
}

void run_radio_input(const std::function<void(Link&)>& body) {
  Rig& r = rig();
  struct Done {
    Rig& r;
    ~Done() { r.input_done(); }
  } done{r};
  Link link;
  try {
    body(link);
    link.disconnect();
  } catch (const sim::BoardRestart&) {
    // The firmware asked for a restart: the input ends here.
  }
}


void run_link_records(const uint8_t* data, size_t size,
                      const std::function<void(Link&, const uint8_t*, size_t, uint8_t flags)>& record) {
  if (size == 0) return;
  const uint8_t flags = data[0];
  run_radio_input([&](Link& link) {
    link.connect();
    if (flags & 1) link.pair();
    for_each_record(data + 1, size - 1, [&](const uint8_t* bytes, size_t n) {
      if (n == 0) {
        link.reconnect();
        if (flags & 1) link.pair();
      } else {
        record(link, bytes, n, flags);
      }
    });
  });
}

void run_rx_writes(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes = without_flash_dumps(data, size);
  run_link_records(bytes.data(), size, [](Link& link, const uint8_t* value, size_t n, uint8_t flags) {
    link.write_rx(value, n, (flags & 2) != 0);
  });
}

}  // namespace fuzzrig
