#include "lock_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "chip_boot.h"
#include "crash_report.h"
#include "exit_status.h"
#include "standin_engine.h"

namespace locksim {
namespace {

// A fatal signal on the firmware's thread is reported as one on locksim's.
sim::BoardOptions guarded(sim::BoardOptions board) {
  board.on_firmware_thread = crash_report_guard_thread;
  return board;
}

// Why the set-up cannot go on, on standard error; the usage status.
std::optional<int> cannot(const std::string& what) {
  std::cerr << "locksim: " << what << "\n";
  return kUsage;
}

}  // namespace

LockRun::LockRun(const RunOptions& options)
    : opt_(options),
      board_(guarded(opt_.board)),
      phone_socket_(board_),
      live_(opt_.live_on() ? std::make_unique<live::LiveHub>(
                                 board_, [this](sim::Board& b, double s) { run_slices(b, s); })
                           : nullptr),
      scenario_(board_, std::cerr, [this](sim::Board& b, double s) { advance(b, s); }),
      capture_(board_) {
  // Runs last for days: the trace is streamed, and the store keeps what the script can still match.
  board_.trace().keep_needed_only(true);
}

std::optional<int> LockRun::set_up(const CommandLine& command_line) {
  if (auto status = load_script(command_line)) return status;
  if (auto status = open_channels()) return status;
  if (auto status = load_flash()) return status;
  if (auto status = attach_debugger()) return status;
  if (auto status = connect_output()) return status;
  std::string err;
  if (opt_.energy_on() &&
      !(energy_ = sim::energy::EnergySession::start(board_, opt_.energy_profile, opt_.energy_trace, &err)))
    return cannot("--energy: " + err);
  if (!board_.power_on(&err)) return cannot(err);
  pace().start(board_.now_ns());
  return std::nullopt;
}

// The whole script is read before the board starts: a bad line costs no simulation.
std::optional<int> LockRun::load_script(const CommandLine& command_line) {
  if (opt_.story) scenario_.set_story(&std::cout);
  if (!opt_.view.quiet_log.empty())
    scenario_.set_report_filter([quiet = opt_.view.quiet_log](const std::string& line) {
      return !quieted(quiet, sim::Trace::event_of(line));
    });
  if (opt_.script == "-") {
    if (!scenario_.load(std::cin, "<stdin>")) return kUsage;
  } else if (!opt_.script.empty()) {
    std::ifstream in(opt_.script);
    if (!in) return command_line.usage_error("cannot read " + opt_.script);
    if (!scenario_.load(in, opt_.script)) return kUsage;
  }
  return std::nullopt;
}

std::optional<int> LockRun::open_channels() {
  if (opt_.uart_pty) {
    if (!pty_.open()) return cannot(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    std::cout << pty_.path() << std::endl;
  }
  std::string err;
  if (live_ && !live_->start(opt_.live, &err)) return cannot(err);
  if (!opt_.ble_socket.empty() && !phone_socket_.listen(opt_.ble_socket, &err)) return cannot("--ble-socket: " + err);
  if (!opt_.ble_capture.empty() && !capture_.open(opt_.ble_capture, &err)) return cannot("--ble-capture: " + err);
  return std::nullopt;
}

std::optional<int> LockRun::load_flash() {
  std::string err;
  if (!opt_.board.flash_file.empty() && !board_.flash().attach_file(opt_.board.flash_file, &err)) return cannot(err);
  if (!opt_.target.empty()) {
    std::string warning;
    if (!(chip_ = sim::target::attach_target(board_, opt_.target, opt_.board.no_engine, &err, opt_.symbols, &warning)))
      return cannot(err);
    if (!warning.empty()) std::cerr << "locksim: " << warning << "\n";
  } else if (!opt_.board.no_engine) {
    // The matching library is flashed separately from the firmware, as on the production line.
    sim::engine_flash_standin(board_);
  }
  if (!opt_.profile_file.empty()) {
    profile_ = std::make_unique<sim::chip::CycleProfile>(opt_.target == "flash" ? opt_.symbols : opt_.target);
    chip_->set_profile(profile_.get());
  }
  return std::nullopt;
}

// The core waits halted at its reset vector until the debugger comes.
std::optional<int> LockRun::attach_debugger() {
  if (opt_.gdb_port < 0) return std::nullopt;
  debugger_ = std::make_unique<sim::target::TargetDebugger>(board_, *chip_,
                                                             [this](sim::Board& b, double s) { run_slices(b, s); });
  std::string err;
  if (!debugger_->listen(static_cast<uint16_t>(opt_.gdb_port), &err)) return cannot("--gdb: " + err);
  std::cerr << "locksim: waiting for the debugger on 127.0.0.1:" << debugger_->port() << std::endl;
  if (!debugger_->accept(&err)) return cannot("--gdb: " + err);
  return std::nullopt;
}

// Standard output gets the trace through the view (or the script's story); --trace FILE all of it.
std::optional<int> LockRun::connect_output() {
  if (!opt_.story) printer_.emplace(std::move(opt_.view), live_ ? live_->output() : stdout);
  board_.trace().on_line([this](const std::string& line) {
    crash_report_keep(line);
    if (live_) live_->trace_line(line);
    if (printer_)
      printer_->line(line);
    else if (sim::Trace::is_fault_line(line))
      std::cout << line << std::endl;  // the story leaves nothing out but never a fault
    if (live_) live_->flush_output();
    if (line.ends_with(sim::Board::kBootloaderEvent)) print_boot_loader_advice();
  });
  if (!opt_.trace_file.empty()) {
    trace_out_ = std::fopen(opt_.trace_file.c_str(), "w");
    if (!trace_out_) return cannot(opt_.trace_file + ": " + std::strerror(errno));
    board_.trace().echo_to(trace_out_);
  }
  if (pty_.is_open()) board_.on_uart_tx([this](uint8_t b) { pty_.send(b); });
  return std::nullopt;
}

// The ROM boot loader runs instead of the firmware: why, and the way back.
void LockRun::print_boot_loader_advice() const {
  const bool strap = opt_.board.strap;
  char word[11];
  std::snprintf(word, sizeof word, "0x%08" PRIX32, static_cast<uint32_t>(CHIP_BOOT_CONFIG_WORD_ADDR));
  std::cerr << "locksim: the chip started in its ROM boot loader, so the firmware does not run. "
            << (strap ? std::string("The start-up strap (--strap) sent it there and set the boot-configuration word to 0. ")
                      : std::string("The boot-configuration word (") + word + ") is 0. ")
            << "It stays there until a download tool switches the boot loader off: program "
            << (opt_.board.flash_file.empty() ? "a flash file" : opt_.board.flash_file)
            << " through bootsim --flash with serwick-flash ... --disboot, then run locksim --flash on it"
            << (strap ? " without --strap" : "") << ".\n";
}

void LockRun::run_slices(sim::Board& b, double seconds) {
  if (!opt_.realtime && !pty_.is_open()) return b.run_for(seconds);
  const uint64_t until = b.now_ns() + static_cast<uint64_t>(seconds * 1e9 + 0.5);
  while (b.now_ns() < until) {
    if (pty_.is_open()) {
      auto bytes = pty_.take_received();
      if (!bytes.empty()) b.uart_receive(std::move(bytes));
    }
    phone_socket_.poll();
    if (live_) {
      live_->serve();
      if (opt_.script.empty() && live_->finished()) return;
    }
    if (opt_.realtime && pace().paused()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    b.run_until_ns(std::min(until, b.now_ns() + 1000000));
    if (b.stopped_early()) return;
    if (opt_.realtime) pace().wait(b.now_ns());
  }
}

void LockRun::advance(sim::Board& b, double seconds) {
  debugger_ ? debugger_->run_for(b, seconds) : run_slices(b, seconds);
}

int LockRun::run() {
  int status = kHeld;
  if (opt_.script.empty())
    while (!(live_ && live_->finished())) advance(board_, 3600);  // until interrupted or the input ends
  else if (!scenario_.run())  // an unexpected fault outranks a failed check: it is the likelier cause of it
    status = scenario_.unexpected_faults() > 0 ? kFault : kCheckFailed;
  return finish(status);
}

// The energy report, the debugger told, a last power cycle, the profile, then the output closed
// in the order its users need it.
int LockRun::finish(int status) {
  std::string err;
  if (energy_ && !energy_->finish(opt_.energy_report, std::cerr, &err)) {
    std::cerr << "locksim: " << err << "\n";
    if (status == kHeld) status = kUsage;
  }
  energy_.reset();
  if (debugger_) debugger_->exited(status);
  board_.power_cycle();
  debugger_.reset();
  if (profile_) {
    if (!profile_->write(opt_.profile_file, "locksim --target " + opt_.target, &err)) {
      std::cerr << "locksim: --profile: " << err << "\n";
      if (status == kHeld) status = kCheckFailed;
    } else {
      std::cerr << "locksim: profile of " << chip_->stats().instructions << " instructions in " << opt_.profile_file << "\n";
    }
  }
  if (printer_) printer_->finish();
  printer_.reset();  // before the live channels, whose buffer it may print to
  if (live_) live_->flush_output();
  live_.reset();
  chip_.reset();
  if (trace_out_) std::fclose(trace_out_);
  return status;
}

}  // namespace locksim
