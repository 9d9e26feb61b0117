// A debugger on locksim's emulated chip: the GDB server on the chip's core, with the board held
// still while the core is halted. The core stops on the board's firmware thread and hands the
// turn to the controller, which serves the debugger; virtual time, the board's events and the
// script move only while the core runs, so the trace is the one a run without the debugger gives.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "gdb_server.h"
#include "target_chip.h"

namespace sim::target {

class TargetDebugger : public ChipDebugger, private chip::GdbHost {
 public:
  // RUNNER runs the board for a while as the program otherwise would (real time, the pty).
  using Runner = std::function<void(Board&, double seconds)>;
  TargetDebugger(Board& board, TargetChip& chip, Runner runner);
  ~TargetDebugger() override;

  // 127.0.0.1:PORT (0: a free one), then wait for the debugger to connect.
  bool listen(uint16_t port, std::string* error) { return server_.listen(port, error); }
  uint16_t port() const { return server_.port(); }
  bool accept(std::string* error) { return server_.accept(error); }

  // The script's runner: runs the board for SECONDS of virtual time, serving the debugger
  // whenever the core halts (time stands still meanwhile).
  void run_for(Board& board, double seconds);
  // The run ended with STATUS: the debugger sees the target exit.
  void exited(int status) { server_.exited(status); }

  // ChipDebugger, on the firmware thread
  void core_started(chip::ChipCore& core) override;
  void core_gone() override;
  void halted(chip::ChipCore& core) override;

 private:
  // GdbHost
  bool flash_erase(uint32_t addr, uint32_t len) override;
  bool flash_program(uint32_t addr, std::span<const uint8_t> bytes) override;
  std::string monitor(const std::string& command) override;

  Board& board_;
  TargetChip& chip_;
  Runner runner_;
  chip::GdbServer server_;
  chip::ChipCore* core_ = nullptr;
  bool halted_ = false;      // the core waits for the debugger
  bool in_monitor_ = false;  // a monitor command runs the board: stops on the way are passed over
};

}  // namespace sim::target
