// locksim: the virtual lock. Runs the firmware on the simulated board, driven by a script or,
// with --uart-pty and --realtime, by outside programs on the host UART, and live from a control
// socket, the terminal or a web panel.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "ble_socket.h"
#include "board.h"
#include "btsnoop.h"
#include "command_line.h"
#include "clock_arg.h"
#include "crash_report.h"
#include "energy_session.h"
#include "live_hub.h"
#include "scenario.h"
#include "standin_engine.h"
#include "target_chip.h"
#include "target_debug.h"
#include "cycle_profile.h"
#include "trace_view.h"

namespace {

// Exit statuses: the verdict of a script, or why there is none.
enum Status : int {
  kHeld = 0,         // every expect and reject held
  kCheckFailed = 1,  // an expect or reject failed
  kUsage = 2,        // the command line or the script is wrong, or locksim cannot start as asked
  kFault = 3,        // a fault line (core fault, lockup, unhandled register access) no expect matched
  kCrashed = 4,      // the host build crashed (a fatal signal in the firmware or in locksim)
};

constexpr const char* kExitHelp =
    "Exit status:\n"
    "  0  every expect and reject held\n"
    "  1  an expect or reject failed (file, line, pattern and the last trace lines on standard error)\n"
    "  2  the command line or the script is wrong (every bad line is named; nothing runs), or locksim\n"
    "     cannot start as asked (a file or image it cannot use, a socket it cannot serve)\n"
    "  3  a fault line came out that no expect matched: a core fault or lockup of the emulated chip,\n"
    "     or a register access no model declares (fault lines are printed whatever --only says)\n"
    "  4  the host build crashed: the signal, the function and source line where it happened and\n"
    "     the last trace lines on standard error\n";

// The simulated firmware of each BLE protocol build, next to locksim.
std::string default_image(const std::string& protocol) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const char* name = protocol == "a" ? LOCKSIM_FIRMWARE_A : protocol == "b" ? LOCKSIM_FIRMWARE_B : LOCKSIM_FIRMWARE_HOST;
  return (exe.parent_path() / name).string();
}

struct Pty {
  int master = -1;
  std::string path;
  bool open_pty() {
    int slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    // Keep the slave open ourselves so the line survives clients that come and go.
    path = name;
    fcntl(master, F_SETFL, O_NONBLOCK);
    return true;
  }
};

}  // namespace

// In the sanitizer builds a report ends the run as a crash does (read only by those builds;
// ASAN_OPTIONS and UBSAN_OPTIONS still override).
extern "C" const char* __asan_default_options() { return "exitcode=4"; }
extern "C" const char* __ubsan_default_options() { return "exitcode=4:print_stacktrace=1"; }

int main(int argc, char** argv) {
  locksim::crash_report_install(kCrashed);
  sim::BoardOptions opt;
  opt.clock_unix = locksim::kDefaultClock;
  opt.on_firmware_thread = locksim::crash_report_guard_thread;
  std::string script, trace_file;
  bool uart_pty = false, realtime = false;  // realtime: pace virtual time to the wall clock

  CLI::App app{"Runs the lock firmware on the simulated board and prints its trace.\n"
               "Without --script it runs until interrupted (in real time), taking command lines typed at\n"
               "the terminal when standard input is one.",
               "locksim"};
  cli::set_usage(app);
  app.footer(kExitHelp);
  app.add_option("--script", script, "run this script (- for standard input); exit 0 when every expect and reject held")
      ->type_name("FILE|-");
  app.add_option("--flash", opt.flash_file, "keep the 1 MiB flash in this file across runs")->type_name("FILE");
  app.add_flag("--uart-pty", uart_pty, "carry the host UART on a pseudo-terminal, its path printed first");
  app.add_flag("--realtime", realtime, "pace virtual time to the wall clock");
  std::string clock;
  app.add_option("--clock", clock,
                 "the board clock at power-up: a UTC date and time (2026-12-19T10:00:00Z, or 2026-12-19 for its "
                 "midnight) or UNIX seconds; default " + locksim::clock_text(locksim::kDefaultClock) +
                     ", up to " + locksim::clock_text(locksim::kLastClock) + ", where the RTC's day counter ends")
      ->type_name("DATE|T");
  app.add_flag("--strap", opt.strap, "hold the start-up strap high at power-up (the chip goes to its ROM boot loader)");
  app.add_flag("--no-engine", opt.no_engine, "leave the matching library's area erased");
  app.add_option("--trace", trace_file, "also write the full trace to this file")->type_name("FILE");
  auto* firmware_opt = app.add_option("--firmware", opt.firmware, "the firmware image to run (default: the --protocol build next to locksim)")
      ->type_name("IMAGE");
  std::string protocol = LOCKSIM_PROTOCOL;
  auto* protocol_opt = app.add_option("--protocol", protocol, "which BLE protocol build runs: host, a or b (default " LOCKSIM_PROTOCOL ")")
      ->check(CLI::IsMember({"host", "a", "b"}));
  std::string ble_socket, ble_capture;
  app.add_option("--ble-socket", ble_socket,
                 "serve the lock's attribute bearer on this Unix SOCK_SEQPACKET socket, one ATT PDU per packet, "
                 "in real time (each client a central of its own; control packets f0 pair, f1 the link's addresses, "
                 "f2/f3 present a bond and prove its key)")
      ->type_name("PATH");
  app.add_option("--ble-capture", ble_capture, "write every PDU and connection change to this btsnoop file")
      ->type_name("FILE");
  app.add_option("--ble-seed", opt.random_seed, "seed of the radio's random source: connection tokens, bond keys "
                                                "(default 1, so runs repeat; each power-up of a chip mixes in "
                                                "its count of earlier power-ups)")
      ->type_name("N");
  std::string target;
  app.add_option("--target", target,
                 "run the chip's own image on an emulated Cortex-M4F: IMAGE.elf (and the matching library's "
                 "image) downloaded into the flash first, or flash: boot what the flash holds")
      ->type_name("IMAGE.elf|flash");
  int gdb_port = -1;
  app.add_option("--gdb", gdb_port,
                 "with --target: serve the GDB remote protocol on 127.0.0.1:PORT (0: a free port, printed); the "
                 "core waits halted at its reset vector, and time stands still while it is halted")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535).description(""));
  std::string profile_file;
  app.add_option("--profile", profile_file,
                 "with --target: write the run's executed instructions and cycles per function and call edge to "
                 "FILE in callgrind's format (callgrind_annotate FILE reads it)")
      ->type_name("FILE");
  std::string symbols;
  app.add_option("--symbols", symbols,
                 "with --target flash: the ELF file of the image the flash holds, whose symbols name the radio "
                 "kit's entry points (without it the lock has no radio)")
      ->type_name("IMAGE.elf");
  std::string only;
  std::vector<std::string> quiet_log;
  locksim::ViewOptions view;
  bool story = false;
  auto* only_opt = app.add_option("--only", only, "print only these event kinds, comma-separated: " + locksim::event_kinds_text() +
                                                    " (ble: every ble-* kind; fault lines are printed in any case)")
      ->type_name("KINDS");
  app.add_option("--quiet-log", quiet_log,
                 "leave out log lines matching this regular expression, printed and in a failure's report (may be "
                 "repeated)")
      ->type_name("REGEX")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* compact_opt = app.add_flag("--compact-led", view.compact_led, "print an LED effect (blinking, breathing) as one line");
  app.add_flag("--story", story,
               "print the script's say lines, its input lines, the lines its expects matched and any fault line "
               "instead of the trace");
  std::string energy_report, energy_trace, energy_profile;
  app.add_option("--energy", energy_report, "write the energy report (JSON) of the run to this file")->type_name("FILE");
  app.add_option("--energy-trace", energy_trace, "write the current over virtual time to this file (CSV)")->type_name("FILE");
  app.add_option("--energy-profile", energy_profile, "the board energy profile (default: board-energy.json next to locksim)")
      ->type_name("FILE");
  live::LiveOptions live_opt;
  app.add_option("--control", live_opt.control_path,
                 "serve a Unix stream socket (mode 0600): script command lines in, one reply line each "
                 "(ok, error: ..., failed: ...), and the trace as JSON lines out")
      ->type_name("PATH");
  app.add_flag("--interactive", live_opt.interactive,
               "read command lines from the terminal as they are typed (the default when standard input is "
               "a terminal and no script is given)");
  app.add_option("--panel", live_opt.panel_port, "serve the lock as a web page on http://127.0.0.1:PORT/ (0: a free port)")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535).description(""));
  if (auto status = cli::parse(app, argc, argv)) return *status;
  // An option that does nothing in this run is refused: the user meant something by it.
  if (!target.empty())
    for (auto* o : {protocol_opt, firmware_opt})
      if (o->count())
        return cli::usage_error(app, o->get_name() + " chooses the host build, which --target does not run (the "
                                                     "emulated chip runs the image --target names)");
  if (story && script.empty()) return cli::usage_error(app, "--story tells a script's story: give --script");
  if (story)
    for (auto* o : {only_opt, compact_opt})
      if (o->count())
        return cli::usage_error(app, o->get_name() + " chooses what the trace prints, and --story prints no trace "
                                                     "(--trace FILE keeps all of it)");
  if (!clock.empty() && !locksim::parse_clock(clock, &opt.clock_unix))
    return cli::usage_error(app, "--clock takes a UTC date and time such as 2026-12-19T10:00:00Z (or 2026-12-19) or "
                                 "UNIX seconds, from 1970-01-01 to " + locksim::clock_text(locksim::kLastClock) +
                                 ", not '" + clock + "'");
  std::string bad;
  if (!locksim::parse_kinds(only, &view.only, &bad))
    return cli::usage_error(app, "--only: unknown event kind '" + bad + "'; the kinds are " + locksim::event_kinds_text());
  for (const auto& q : quiet_log) try {
      view.quiet_log.emplace_back(q);
    } catch (const std::regex_error& e) {
      return cli::usage_error(app, "--quiet-log: bad pattern /" + q + "/: " + e.what());
    }
  if (gdb_port >= 0 && target.empty()) return cli::usage_error(app, "--gdb debugs the emulated chip: give --target too");
  if (!profile_file.empty() && target.empty())
    return cli::usage_error(app, "--profile profiles the emulated chip: give --target too");
  if (opt.firmware.empty()) opt.firmware = default_image(protocol);
  if (script.empty() && isatty(STDIN_FILENO)) live_opt.interactive = true;
  if (script == "-" && live_opt.interactive) return cli::usage_error(app, "--interactive reads standard input: the script cannot");
  const bool live_on = !live_opt.control_path.empty() || live_opt.interactive || live_opt.panel_port >= 0;
  if (script.empty() || !ble_socket.empty() || live_on) realtime = true;

  sim::Board board(opt);
  // Runs last for days: the trace is streamed, and the store keeps what the script can still match.
  board.trace().keep_needed_only(true);
  Pty pty;
  sim::BleSocket phone_socket(board);
  std::unique_ptr<live::LiveHub> live;
  // Real time: run in 1 ms slices, each paced to the wall clock, feeding the host UART from the pty
  // and serving the live channels between them.
  live::Pace default_pace;
  auto pace = [&]() -> live::Pace& { return live ? live->pace() : default_pace; };
  auto runner = [&](sim::Board& b, double seconds) {
    if (!realtime && pty.master < 0) return b.run_for(seconds);
    const uint64_t until = b.now_ns() + static_cast<uint64_t>(seconds * 1e9 + 0.5);
    while (b.now_ns() < until) {
      if (pty.master >= 0) {
        uint8_t buf[512];
        ssize_t n = read(pty.master, buf, sizeof buf);
        if (n > 0) b.uart_receive(std::vector<uint8_t>(buf, buf + n));
      }
      phone_socket.poll();
      if (live) {
        live->serve();
        if (script.empty() && live->finished()) return;
      }
      if (realtime && pace().paused()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      b.run_until_ns(std::min(until, b.now_ns() + 1000000));
      if (b.stopped_early()) return;
      if (realtime) pace().wait(b.now_ns());
    }
  };
  if (live_on) live = std::make_unique<live::LiveHub>(board, runner);

  std::unique_ptr<sim::target::TargetDebugger> debugger;
  auto run = [&](sim::Board& b, double seconds) { debugger ? debugger->run_for(b, seconds) : runner(b, seconds); };

  // The whole script is read before the board starts: a bad line costs no simulation.
  sim::Scenario scenario(board, std::cerr, run);
  if (story) scenario.set_story(&std::cout);
  if (!view.quiet_log.empty())
    scenario.set_report_filter([quiet = view.quiet_log](const std::string& line) {
      return !locksim::quieted(quiet, sim::Trace::event_of(line));
    });
  if (script == "-") {
    if (!scenario.load(std::cin, "<stdin>")) return kUsage;
  } else if (!script.empty()) {
    std::ifstream in(script);
    if (!in) return cli::usage_error(app, "cannot read " + script);
    if (!scenario.load(in, script)) return kUsage;
  }

  if (uart_pty) {
    if (!pty.open_pty()) {
      std::cerr << "locksim: cannot open a pseudo-terminal: " << std::strerror(errno) << "\n";
      return kUsage;
    }
    std::cout << pty.path << std::endl;
  }

  std::string err;
  if (live && !live->start(live_opt, &err)) {
    std::cerr << "locksim: " << err << "\n";
    return kUsage;
  }
  if (!ble_socket.empty() && !phone_socket.listen(ble_socket, &err)) {
    std::cerr << "locksim: --ble-socket: " << err << "\n";
    return kUsage;
  }
  sim::BtSnoopWriter capture(board);
  if (!ble_capture.empty() && !capture.open(ble_capture, &err)) {
    std::cerr << "locksim: --ble-capture: " << err << "\n";
    return kUsage;
  }
  if (!opt.flash_file.empty() && !board.flash().attach_file(opt.flash_file, &err)) {
    std::cerr << "locksim: " << err << "\n";
    return kUsage;
  }
  std::unique_ptr<sim::target::TargetChip> chip;
  if (!target.empty()) {
    std::string warning;
    if (!(chip = sim::target::attach_target(board, target, opt.no_engine, &err, symbols, &warning))) {
      std::cerr << "locksim: " << err << "\n";
      return kUsage;
    }
    if (!warning.empty()) std::cerr << "locksim: " << warning << "\n";
  } else if (!opt.no_engine) {
    // The matching library is flashed separately from the firmware, as on the production line.
    sim::engine_flash_standin(board);
  }
  std::unique_ptr<sim::chip::CycleProfile> profile;
  if (!profile_file.empty()) {
    profile = std::make_unique<sim::chip::CycleProfile>(target == "flash" ? symbols : target);
    chip->set_profile(profile.get());
  }
  if (gdb_port >= 0) {
    debugger = std::make_unique<sim::target::TargetDebugger>(board, *chip, runner);
    if (!debugger->listen(static_cast<uint16_t>(gdb_port), &err)) {
      std::cerr << "locksim: --gdb: " << err << "\n";
      return 1;
    }
    std::cerr << "locksim: waiting for the debugger on 127.0.0.1:" << debugger->port() << std::endl;
    if (!debugger->accept(&err)) {
      std::cerr << "locksim: --gdb: " << err << "\n";
      return 1;
    }
  }
  // Standard output gets the trace through the view (or the script's story); --trace FILE all of it.
  std::optional<locksim::TraceView> printer;
  if (!story) printer.emplace(std::move(view), live ? live->output() : stdout);
  board.trace().on_line([&printer, &opt, &live](const std::string& line) {
    locksim::crash_report_keep(line);
    if (live) live->trace_line(line);
    if (printer)
      printer->line(line);
    else if (sim::Trace::is_fault_line(line))
      std::cout << line << std::endl;  // the story leaves nothing out but never a fault
    if (live) live->flush_output();
    if (line.ends_with(sim::Board::kBootloaderEvent))
      std::cerr << "locksim: the chip started in its ROM boot loader, so the firmware does not run. "
                << (opt.strap ? "The start-up strap (--strap) sent it there and set the boot-configuration word to 0. "
                              : "The boot-configuration word (0x0807FFEC) is 0. ")
                << "It stays there until a download tool switches the boot loader off: program "
                << (opt.flash_file.empty() ? "a flash file" : opt.flash_file)
                << " through bootsim --flash with serwick-flash ... --disboot, then run locksim --flash on it"
                << (opt.strap ? " without --strap" : "") << ".\n";
  });
  std::FILE* trace_out = nullptr;
  if (!trace_file.empty()) {
    trace_out = std::fopen(trace_file.c_str(), "w");
    if (!trace_out) {
      std::cerr << "locksim: " << trace_file << ": " << std::strerror(errno) << "\n";
      return kUsage;
    }
    board.trace().echo_to(trace_out);
  }
  if (pty.master >= 0)
    board.on_uart_tx([&pty](uint8_t b) { (void)!write(pty.master, &b, 1); });
  std::unique_ptr<sim::energy::EnergySession> energy;
  if ((!energy_report.empty() || !energy_trace.empty()) &&
      !(energy = sim::energy::EnergySession::start(board, energy_profile, energy_trace, &err))) {
    std::cerr << "locksim: --energy: " << err << "\n";
    return kUsage;
  }
  if (!board.power_on(&err)) {
    std::cerr << "locksim: " << err << "\n";
    return kUsage;
  }
  pace().start(board.now_ns());

  int status = kHeld;
  if (script.empty())
    while (!(live && live->finished())) run(board, 3600);  // until interrupted or the input ends
  else if (!scenario.run())  // an unexpected fault outranks a failed check: it is the likelier cause of it
    status = scenario.unexpected_faults() > 0 ? kFault : kCheckFailed;
  if (energy && !energy->finish(energy_report, std::cerr, &err)) {
    std::cerr << "locksim: " << err << "\n";
    if (status == kHeld) status = kUsage;
  }
  energy.reset();
  if (debugger) debugger->exited(status);
  board.power_cycle();
  debugger.reset();
  if (!profile_file.empty()) {
    if (!profile->write(profile_file, "locksim --target " + target, &err)) {
      std::cerr << "locksim: --profile: " << err << "\n";
      if (status == kHeld) status = kCheckFailed;
    } else {
      std::cerr << "locksim: profile of " << chip->stats().instructions << " instructions in " << profile_file << "\n";
    }
  }
  if (printer) printer->finish();
  printer.reset();  // before the live channels, whose buffer it may print to
  if (live) live->flush_output();
  live.reset();
  chip.reset();
  if (trace_out) std::fclose(trace_out);
  return status;
}
