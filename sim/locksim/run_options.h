// What one locksim run is asked to do, read from its command line. The command line refuses an
// option that does nothing in the run it asks for: the user meant something by it.
#pragma once
#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "live_hub.h"
#include "trace_view.h"

namespace locksim {

struct RunOptions {
  sim::BoardOptions board;      // the firmware (the --protocol build unless --firmware), flash file, clock, strap
  std::string script;           // empty: run until interrupted; "-": standard input
  std::string trace_file;       // --trace: the whole trace
  bool uart_pty = false;
  bool realtime = false;        // pace virtual time to the wall clock
  std::string ble_socket, ble_capture;
  std::string target;           // --target IMAGE.elf or flash; empty: the host build
  std::string symbols;          // --symbols, with --target flash
  int gdb_port = -1;            // -1: no debugger
  std::string profile_file;
  ViewOptions view;             // what standard output prints of the trace
  bool story = false;           // the script's story instead of the trace
  std::string energy_report, energy_trace, energy_profile;
  live::LiveOptions live;

  bool live_on() const { return !live.control_path.empty() || live.interactive || live.panel_port >= 0; }
  bool energy_on() const { return !energy_report.empty() || !energy_trace.empty(); }
};

class CommandLine {
 public:
  CommandLine();
  // Reads ARGV into options(). nullopt: run; otherwise locksim ends with that status (help
  // printed, or a usage error reported).
  std::optional<int> parse(int argc, char** argv);
  const RunOptions& options() const { return opt_; }
  // Reports a usage error found later (a script it cannot read); returns the usage status.
  int usage_error(const std::string& what) const;

 private:
  void define_board_options();
  void define_ble_options();
  void define_target_options();
  void define_output_options();
  void define_live_options();
  std::optional<int> check();
  void fill_in_defaults();

  RunOptions opt_;
  CLI::App app_;
  std::string protocol_, clock_, only_;
  std::vector<std::string> quiet_log_;
  CLI::Option* firmware_opt_ = nullptr;
  CLI::Option* protocol_opt_ = nullptr;
  CLI::Option* only_opt_ = nullptr;
  CLI::Option* compact_opt_ = nullptr;
};

}  // namespace locksim
