// The chip's serial line on a pseudo-terminal master: cuts the byte stream into request
// frames, hands them to the boot loader and sends the answers back, optionally at the pace
// of a real line and with faults put on the answers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <termios.h>
#include <vector>

#include "boot_chip.h"
#include "fault_plan.h"

namespace bootsim {

struct PortOptions {
  // Bytes take their time on the line: start bit, data bits, parity bit, stop bits at the speed
  // the chip runs at (the port's own speed until BL_SET_BAUD sets one).
  bool line_rate = false;
  FaultPlan faults;
  // A frame whose announced bytes stop coming for this long is taken as it is.
  std::chrono::milliseconds payload_gap{50};
  // Sees every request before the chip answers it (on the serving thread), for tests.
  std::function<void(const Request&)> on_request;
  // bootsim --verbose: one line per command served, per fault rule that fired, and for the
  // boot-configuration word.
  std::function<void(const std::string&)> log;
  // Told once when DisBoot has written the boot-configuration word.
  std::function<void(const std::string&)> note;
};

// Time one byte takes on a line with these settings at rate bit/s (rate 0: the settings' own
// speed); zero when the speed is 0.
std::chrono::nanoseconds byte_time(const termios& settings, uint32_t rate);

// Opens a pseudo-terminal pair for serving; returns the master (non-blocking) or -1, and the
// slave's path in *slave_path.
int open_chip_pty(std::string* slave_path);

class ChipPort {
 public:
  ChipPort(BootChip& chip, int master_fd, PortOptions options);
  ~ChipPort();
  ChipPort(const ChipPort&) = delete;
  ChipPort& operator=(const ChipPort&) = delete;

  // Serves clients one after the other until stop() is called.
  void serve();
  // Safe from another thread or a signal handler.
  void stop();
  // How many times the last client has gone away so far.
  unsigned hangups() const { return hangups_.load(); }

 private:
  enum class Fill { filled, gap, hangup, stopped };
  using Clock = std::chrono::steady_clock;

  Fill fill(size_t want, bool wait_for_ever);
  Fill await_client();
  void respond(const Request& request);
  // Puts BYTES on the line from START on (or now, if later), PER_BYTE apart.
  bool send(const std::vector<uint8_t>& bytes, std::chrono::nanoseconds per_byte, Clock::time_point start);
  bool wait_writable();
  std::chrono::nanoseconds current_byte_time() const;
  void report(const Request& request, const std::vector<uint8_t>& answer, const std::vector<std::string>& faults);

  BootChip& chip_;
  int master_;
  PortOptions options_;
  int stop_pipe_[2] = {-1, -1};
  std::vector<uint8_t> input_;
  Clock::time_point rx_line_free_{};
  std::atomic<unsigned> hangups_{0};
  uint32_t boot_word_;    // the boot-configuration word as last seen
  uint64_t served_ = 0;  // requests answered so far
};

}  // namespace bootsim
