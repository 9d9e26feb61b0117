// Bulk transfer throughput on the host UART: the flash dump (DEBUG_READ_ALL_FLASH) and the image
// upload (UPLOAD_IMAGE), as data bytes per second over the line's bound (bit rate / 10), for
// each packet size, with logging off (the delivered info level) and on (debug level with the frame
// traces of DEBUG_PRINT_EN). The host acknowledges every packet as soon as its last byte is in;
// the lock is the whole firmware booted on the simulated board (with an image lent to its engine
// binding). Exit status 1 when a transfer came out wrong or the goal was missed.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_image.h"
#include "board.h"
#include "host_codec.h"
#include "host_codes.h"
#include "standin_engine.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kAddress = 0xFFFFFFFF;
constexpr uint32_t kDumpBytes = 64 * 1024;   // of the 897024 the dump offers; the rest stops it
constexpr double kGoal = 0.85;               // at packet size 256 with logging off

std::function<void(uint8_t)> on_tx;  // the running transfer's host side

Bytes frame(uint8_t pid, const Bytes& payload) { return fpctl::build_frame(kAddress, pid, payload); }

struct Result {
  double ratio = 0;
  bool intact = false;  // every byte as the source holds it
};

// One transfer: REQUEST sent, every data packet acknowledged at once until LIMIT bytes came (the
// last acknowledgement then asks the flash dump to stop); throughput from the first packet's
// first byte to the last packet's last byte.
Result transfer(sim::Board& board, const Bytes& request, uint32_t limit, const Bytes& expected) {
  fpctl::FrameReader frames;
  Bytes got;
  uint64_t first = 0, last = 0;
  bool done = false;
  const uint64_t bt = 10'000'000'000ull / board.uart_baud();
  on_tx = [&](uint8_t b) {
    if (done) return;
    frames.feed(&b, 1);
    frames.take_log_lines();
    while (auto f = frames.next()) {
      const Bytes& p = f->payload;
      const uint8_t pid = f->pid;
      if ((pid != PID_DATA && pid != PID_LAST_DATA) || p.size() < 2) continue;
      // This is the frame's last byte starting: the frame began its length before.
      if (got.empty()) first = board.now_ns() - (p.size() + FRAME_STA_LEN) * bt;
      got.insert(got.end(), p.begin() + 2, p.end());
      last = board.now_ns() + bt;
      const bool last_packet = pid == PID_LAST_DATA, enough = last_packet || got.size() >= limit;
      // Enough of the dump: the host stops it.
      const uint8_t status = enough && !last_packet ? PS_END_UPLOAD : PS_OK;
      const Bytes ack = frame(PID_DATA_ACK, {p[0], p[1], status});
      board.schedule(last, [&board, ack] { board.uart_receive(ack); });
      if (enough) done = true;
    }
  };
  board.uart_receive(frame(PID_COMMAND, request));
  const uint64_t give_up = board.now_ns() + 600'000'000'000ull;
  while (!done && board.now_ns() < give_up) board.run_for(0.05);
  board.run_for(0.5);  // the acknowledgement of the last packet is taken
  on_tx = nullptr;
  Result r;
  const size_t n = std::min<size_t>(got.size(), expected.size());
  r.intact = done && got.size() >= std::min<size_t>(limit, expected.size()) &&
             std::equal(got.begin(), got.begin() + static_cast<long>(n), expected.begin());
  const double seconds = static_cast<double>(last - first) * 1e-9;
  r.ratio = seconds > 0 ? static_cast<double>(got.size()) / (seconds * board.uart_baud() / 10.0) : 0;
  return r;
}

void command(sim::Board& board, const Bytes& payload) {
  board.uart_receive(frame(PID_COMMAND, payload));
  board.run_for(0.5);
}

struct Logging {
  const char* name;
  const char* firmware;
  uint8_t traces;  // DEBUG_PRINT_EN
  bool gated;      // the goal applies
};

}  // namespace

int main() {
  Bytes image(kBenchImageBytes);
  for (uint32_t i = 0; i < kBenchImageBytes; i++) image[i] = bench_image_byte(i);
  static constexpr Logging kLogging[] = {
      {"off (info level, as delivered)", BENCH_FIRMWARE_INFO, 0, true},
      {"debug level, traces off", BENCH_FIRMWARE_DEBUG, 0, false},
      {"on (debug level, DEBUG_PRINT_EN 1)", BENCH_FIRMWARE_DEBUG, 1, false},
  };
  bool ok = true, goal = true;
  for (const Logging& l : kLogging) {
    sim::BoardOptions o;
    o.firmware = l.firmware;
    sim::Board board(o);
    sim::engine_flash_standin(board);
    board.set_usb(true);  // keeps the lock awake
    std::string error;
    if (!board.power_on(&error)) {
      std::fprintf(stderr, "transfer_bench: %s does not boot: %s\n", l.firmware, error.c_str());
      return 1;
    }
    board.on_uart_tx([](uint8_t b) {
      if (on_tx) on_tx(b);
    });
    board.run_for(2.0);
    command(board, {0x40, l.traces});  // DEBUG_PRINT_EN

    std::printf("logging %s, host UART %u bit/s, line bound %u bytes/s:\n", l.name, board.uart_baud(),
                board.uart_baud() / 10);
    std::printf("  packet   flash dump (%u KiB)   image upload (%u KiB)\n", kDumpBytes / 1024, kBenchImageBytes / 1024);
    for (uint8_t pkt = 0; pkt <= 3; pkt++) {
      command(board, {0x0E, 0x06, pkt});  // SET_SYS_PARA packet size (stored in the dumped area)
      Bytes flash(kDumpBytes + 256);
      board.flash().read(0x08025000, flash.data(), flash.size());
      const Result dump = transfer(board, {0x48}, kDumpBytes, flash);
      const Result up = transfer(board, {0x0A, 1}, kBenchImageBytes, image);
      ok &= dump.intact && up.intact;
      const bool gate = pkt == 3 && l.gated;
      auto note = [gate](const Result& r) {
        if (!r.intact) return "CORRUPT";
        if (!gate) return "";
        return r.ratio >= kGoal ? "goal met" : "MISSED";
      };
      if (gate) goal &= dump.ratio >= kGoal && up.ratio >= kGoal;
      std::printf("  %6u   %8.3f %-12s   %8.3f %s\n", 32u << pkt, dump.ratio, note(dump), up.ratio, note(up));
    }
  }
  std::printf("goal: >= %.2f at packet size 256 with logging off: %s\n", kGoal, goal ? "met" : "MISSED");
  return ok && goal ? 0 : 1;
}
