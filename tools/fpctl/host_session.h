// One conversation with the lock over a line: requests out, frames in, debug-print frames and
// log text handed to their sinks as they pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "host_codec.h"
#include "serial_line.h"

namespace fpctl {

using TextSink = std::function<void(const std::string&)>;

struct SessionOptions {
  uint32_t address = 0xFFFFFFFF;
  std::chrono::milliseconds timeout{3000};  // for each reply
  // Quiet time after the wake byte. The lock sleeps when idle and takes a frame from one serial
  // burst, so the byte that wakes it must arrive in a burst of its own.
  std::chrono::milliseconds wake_pause{150};
};

class Session {
 public:
  Session(Line& line, SessionOptions options, TextSink debug_print = {}, TextSink log = {});

  const SessionOptions& options() const { return options_; }
  // Every frame sent and received, as fpctl --trace shows it (frame_trace.h).
  void set_trace(TextSink trace) { trace_ = std::move(trace); }
  bool line_lost() const { return line_lost_; }

  void wake();
  bool send(uint8_t pid, std::span<const uint8_t> payload);
  bool send_raw(std::span<const uint8_t> bytes);  // bytes as they are, framed or not
  // The next frame that is not a debug print, waiting at most `wait` for it.
  std::optional<Frame> receive(std::chrono::milliseconds wait);
  // The reply to command `code`: a PID_ACK (or PID_COMMAND) frame whose payload starts with the
  // code, or a refusal: [0x00, status] from the lock's frame parser, [VFY_PWD, PS_MUST_VERIFY_PWD]
  // from its password gate. Other frames are dropped.
  std::optional<Frame> reply_to(uint8_t code, std::chrono::milliseconds wait);
  // A PID_COMMAND request and its reply within the session's time-out.
  std::optional<Frame> request(std::span<const uint8_t> payload);

 private:
  void pass_log();
  bool write(std::span<const uint8_t> bytes);

  Line& line_;
  SessionOptions options_;
  TextSink debug_print_, log_, trace_;
  FrameReader reader_;
  bool line_lost_ = false;
};

}  // namespace fpctl
