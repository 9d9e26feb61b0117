// One locksim run: the board and everything around it (the script, the host UART's
// pseudo-terminal, the phone socket and its capture, the live channels, the emulated chip and its
// debugger, what standard output prints, the energy meter), set up in the order the run needs
// them and run to the script's verdict.
#pragma once
#include <cstdio>
#include <memory>
#include <optional>

#include "ble_socket.h"
#include "board.h"
#include "btsnoop.h"
#include "cycle_profile.h"
#include "energy_session.h"
#include "live_hub.h"
#include "pace.h"
#include "run_options.h"
#include "scenario.h"
#include "target_chip.h"
#include "target_debug.h"
#include "trace_view.h"
#include "uart_pty.h"

namespace locksim {

class LockRun {
 public:
  explicit LockRun(const RunOptions& options);
  LockRun(const LockRun&) = delete;
  LockRun& operator=(const LockRun&) = delete;

  // Everything up to the board's power-up. nullopt: ready to run; otherwise locksim ends with
  // that status (the reason is on standard error).
  std::optional<int> set_up(const CommandLine& command_line);
  // Runs the script (or until interrupted) and closes the run; the exit status.
  int run();

 private:
  std::optional<int> load_script(const CommandLine& command_line);
  std::optional<int> open_channels();  // pty, live channels, phone socket, capture
  std::optional<int> load_flash();     // the flash file, the target image or the matching library
  std::optional<int> attach_debugger();
  std::optional<int> connect_output();  // what standard output prints, --trace, the pty's bytes out
  void print_boot_loader_advice() const;
  int finish(int status);

  // Virtual time in real time: 1 ms slices, each paced to the wall clock, feeding the host UART
  // from the pty and serving the phone socket and the live channels between them.
  void run_slices(sim::Board& board, double seconds);
  // Through the debugger when one holds the core.
  void advance(sim::Board& board, double seconds);
  live::Pace& pace() { return live_ ? live_->pace() : default_pace_; }

  RunOptions opt_;
  sim::Board board_;
  UartPty pty_;
  sim::BleSocket phone_socket_;
  std::unique_ptr<live::LiveHub> live_;
  live::Pace default_pace_;
  sim::Scenario scenario_;
  sim::BtSnoopWriter capture_;
  std::unique_ptr<sim::target::TargetChip> chip_;
  std::unique_ptr<sim::chip::CycleProfile> profile_;
  // Holds the chip: declared after it, so it lets go first on every way out of the run.
  std::unique_ptr<sim::target::TargetDebugger> debugger_;
  std::optional<TraceView> printer_;
  std::FILE* trace_out_ = nullptr;
  std::unique_ptr<sim::energy::EnergySession> energy_;
};

}  // namespace locksim
