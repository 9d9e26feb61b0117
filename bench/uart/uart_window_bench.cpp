// Host UART window: for every baud multiplier, the delay from the last byte of a request to the
// lock's answer, divided by the request's own time on the line. The answer starts with the first
// byte the lock puts on the line after the request (the window has closed and the frame is being
// handled; the lock traces every frame it receives and sends on the same line before the reply
// frame itself), and the reply frame follows its traces.
#include <cstdio>
#include <vector>

#include "board.h"
#include "host_codec.h"
#include "standin_engine.h"

namespace {

constexpr uint8_t kSetSysPara = 0x0E, kBaudParameter = 4, kHandshake = 0x23, kCommand = 0x01;

struct Measure {
  double answer_ratio = 0;  // first byte on the line
  double reply_ratio = 0;   // first byte of the reply frame
  bool answered = false;
};

// When the lock wrote its first byte, and its reply frame's first byte, after the request.
uint64_t last_byte = UINT64_MAX, first_answer = 0, first_reply = 0;

Measure measure(sim::Board& board, const std::vector<uint8_t>& request) {
  // Start clear of the once-a-second status log, so the first byte after the request is its answer.
  board.run_until_ns((board.now_ns() / 1000000000ull + 1) * 1000000000ull + 400000000ull);
  const double byte_ns = 10e9 / board.uart_baud();
  first_answer = first_reply = 0;
  last_byte = board.now_ns() + static_cast<uint64_t>(byte_ns * request.size());
  board.uart_receive(request);
  board.run_for(2.0);
  Measure m;
  m.answered = first_reply != 0;
  if (m.answered) {
    const double line = byte_ns * static_cast<double>(request.size());
    m.answer_ratio = static_cast<double>(first_answer - last_byte) / line;
    m.reply_ratio = static_cast<double>(first_reply - last_byte) / line;
  }
  last_byte = UINT64_MAX;
  return m;
}

}  // namespace

int main() {
  sim::BoardOptions o;
  o.firmware = LOCKFIRM_IMAGE;
  sim::Board board(o);
  sim::engine_flash_standin(board);
  board.power_on();
  board.set_usb(true);  // keeps the lock awake
  board.run_for(2);
  // Log text shares the line; the reply starts with the frame head, which log text never holds.
  board.on_uart_tx([&board](uint8_t byte) {
    if (board.now_ns() <= last_byte) return;
    if (!first_answer) first_answer = board.now_ns();
    if (!first_reply && byte == 0xEF) first_reply = board.now_ns();
  });

  const std::vector<uint8_t> handshake = fpctl::build_frame(0xFFFFFFFF, kCommand, std::vector<uint8_t>{kHandshake});
  // The longest burst the port takes: 255 bytes, answered with a checksum refusal.
  std::vector<uint8_t> longest = fpctl::build_frame(0xFFFFFFFF, kCommand, std::vector<uint8_t>(245, kHandshake));
  longest.back() ^= 0xFF;

  std::printf("host UART: delay after the request's last byte / the request's time on the line\n");
  std::printf("(answer: the lock's first byte, goal <= 1.2; reply: the reply frame, after the lock's frame traces)\n");
  std::printf("  mult     baud   handshake (%zu B): answer  reply      longest burst (%zu B): answer  reply\n",
              handshake.size(), longest.size());
  bool all_answered = true;
  for (uint8_t mult = 1; mult <= 12; mult++) {
    board.uart_receive(fpctl::build_frame(0xFFFFFFFF, kCommand, std::vector<uint8_t>{kSetSysPara, kBaudParameter, mult}));
    board.run_for(1.0);  // answered at the old rate, then switched
    const Measure s = measure(board, handshake);
    const Measure l = measure(board, longest);
    all_answered &= s.answered && l.answered;
    std::printf("  %4u %8u   %16.2f %-6s %6.1f   %20.2f %-6s %6.1f\n", mult, board.uart_baud(), s.answer_ratio,
                s.answer_ratio <= 1.2 ? "met" : "MISSED", s.reply_ratio, l.answer_ratio,
                l.answer_ratio <= 1.2 ? "met" : "MISSED", l.reply_ratio);
  }
  if (!all_answered) std::printf("some requests were not answered\n");
  return all_answered ? 0 : 1;
}
