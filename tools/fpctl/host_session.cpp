/*
 * Carries frames between its callers and a Line. Requests are framed, shown to the trace and
 * written, while bytes read from the line go into reader_, which gives back frames and log text.
 * receive() does all the reading, and reply_to() filters what it returns. A failed read or write
 * sets line_lost_, which nothing here clears, so later sends return false.
 */
#include "host_session.h"

#include <algorithm>
#include <thread>

#include "frame_trace.h"
#include "protocol_names.h"

namespace fpctl {

Session::Session(Line& line, SessionOptions options, TextSink debug_print, TextSink log)
    : line_(line), options_(options), debug_print_(std::move(debug_print)), log_(std::move(log)) {}

void Session::wake() {
  // Not a frame head: the lock ignores the burst.
  static constexpr uint8_t kWake[] = {0x00};
  if (trace_) trace_("> 00  wake byte (not a frame; the lock ignores it)");
  // The result is dropped here because a failure stays in line_lost_ and makes the next send
  // return false.
  write(kWake);
  std::this_thread::sleep_for(options_.wake_pause);
}

bool Session::send(uint8_t pid, std::span<const uint8_t> payload) {
  const auto frame = build_frame(options_.address, pid, payload);
  // A frame that cannot be built returns false without touching the line, so false alone does not
  // mean line_lost_.
  if (frame.empty()) return false;
  if (trace_) trace_(trace_frame(Direction::to_lock, Frame{options_.address, pid, {payload.begin(), payload.end()}}));
  return write(frame);
}

bool Session::send_raw(std::span<const uint8_t> bytes) {
  if (trace_) trace_(trace_bytes(Direction::to_lock, bytes));
  return write(bytes);
}

bool Session::write(std::span<const uint8_t> bytes) {
  if (!line_.write(bytes)) line_lost_ = true;
  return !line_lost_;
}

void Session::pass_log() {
  for (auto& l : reader_.take_log_lines())
    if (log_) log_(l);
}

std::optional<Frame> Session::receive(std::chrono::milliseconds wait) {
  // One deadline covers the whole loop, so a stream of debug prints cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Frames already buffered come out before the clock or line_lost_ is looked at, so a zero wait
    // still returns one.
    while (auto f = reader_.next()) {
      pass_log();
      if (trace_) trace_(trace_frame(Direction::from_lock, *f));
      if (f->pid != PID_DEBUG_PRINT) return f;
      if (debug_print_) debug_print_(debug_print_text(*f));
    }
    pass_log();
    if (line_lost_) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Leaving at zero also keeps a negative time-out from poll(), which would wait without limit.
    if (left.count() <= 0) return std::nullopt;
    uint8_t buf[512];
    const long n = line_.read(buf, sizeof buf, static_cast<int>(left.count()));
    if (n < 0) line_lost_ = true;
    if (n > 0) reader_.feed(buf, static_cast<size_t>(n));
  }
}

std::optional<Frame> Session::reply_to(uint8_t code, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Dropped frames use up the same wait. Clamped to zero, receive() still hands over buffered
    // frames, then returns nothing and ends the loop.
    auto f = receive(std::max(left, std::chrono::milliseconds(0)));
    if (!f) return std::nullopt;
    if (f->pid != PID_ACK && f->pid != PID_COMMAND) continue;
    if (!f->payload.empty() && f->payload[0] == code) return f;
    // Refusals by the lock's frame parser, and by its password gate, whatever the command.
    if (f->pid == PID_ACK && f->payload.size() >= 2 &&
        (f->payload[0] == 0x00 || (f->payload[0] == VFY_PWD && f->payload[1] == PS_MUST_VERIFY_PWD)))
      return f;
  }
}

std::optional<Frame> Session::request(std::span<const uint8_t> payload) {
  // The emptiness test must come first, as payload[0] is the code the reply is matched against.
  if (payload.empty() || !send(PID_COMMAND, payload)) return std::nullopt;
  return reply_to(payload[0], options_.timeout);
}

}  // namespace fpctl
