/*
 * Options are declared in the constructor and bound to the fields that receive them, so a typed
 * value lands there during the library's parse. Most go straight into opt_; the clock, protocol,
 * event kinds and log patterns wait in private strings, because they need converting or stand for
 * something else. parse() then runs check(), which refuses combinations the library cannot judge
 * one option at a time and converts the waiting clock, kinds and patterns, and last
 * fill_in_defaults(). Any step that returns a status ends the sequence, so options() is complete
 * only after parse() has returned nullopt.
 */
#include "run_options.h"

#include <unistd.h>

#include <filesystem>
#include <regex>

#include "clock_arg.h"
#include "command_line.h"
#include "exit_status.h"

namespace locksim {
namespace {

// The simulated firmware of each BLE protocol build, next to locksim.
std::string default_image(const std::string& protocol) {
  // With the error code given, a link that cannot be read does not throw: exe stays empty and the
  // firmware name is returned with no directory before it.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Every value but a and b selects the host firmware. IsMember checks what was typed, not the
  // built-in LOCKSIM_PROTOCOL default.
  const char* name = protocol == "a" ? LOCKSIM_FIRMWARE_A : protocol == "b" ? LOCKSIM_FIRMWARE_B : LOCKSIM_FIRMWARE_HOST;
  return (exe.parent_path() / name).string();
}

}  // namespace

// The options keep references to this object's members, so it has to stay in place from here until
// parsing is done. LOCKSIM_PROTOCOL must be a string literal, since the help text joins it to its
// neighbours.
CommandLine::CommandLine()
    : app_{"Runs the lock firmware on the simulated board and prints its trace.\n"
           "Without --script it runs until interrupted (in real time), taking command lines typed at\n"
           "the terminal when standard input is one.",
           "locksim"},
      protocol_(LOCKSIM_PROTOCOL) {
  // Set before parsing because check() leaves clock_unix alone when no --clock was given.
  opt_.board.clock_unix = kDefaultClock;
  cli::set_usage(app_);
  app_.footer(kExitHelp);
  define_board_options();
  define_ble_options();
  define_target_options();
  define_output_options();
  define_live_options();
}

void CommandLine::define_board_options() {
  sim::BoardOptions& b = opt_.board;
  app_.add_option("--script", opt_.script, "run this script (- for standard input); exit 0 when every expect and reject held")
      ->type_name("FILE|-");
  app_.add_option("--flash", b.flash_file, "keep the 1 MiB flash in this file across runs")->type_name("FILE");
  app_.add_flag("--uart-pty", opt_.uart_pty, "carry the host UART on a pseudo-terminal, its path printed first");
  app_.add_flag("--realtime", opt_.realtime, "pace virtual time to the wall clock");
  // Kept as text until check(), so that a refused value can be quoted back exactly as typed.
  app_.add_option("--clock", clock_,
                  "the board clock at power-up: a UTC date and time (2026-12-19T10:00:00Z, or 2026-12-19 for its "
                  "midnight) or UNIX seconds; default " + clock_text(kDefaultClock) +
                      ", up to " + clock_text(kLastClock) + ", where the RTC's day counter ends")
      ->type_name("DATE|T");
  app_.add_flag("--strap", b.strap, "hold the start-up strap high at power-up (the chip goes to its ROM boot loader)");
  app_.add_flag("--no-engine", b.no_engine, "leave the matching library's area erased");
  app_.add_option("--trace", opt_.trace_file, "also write the full trace to this file")->type_name("FILE");
  // The returned pointer is kept for check(), which needs to know whether the option was typed at
  // all.
  firmware_opt_ = app_.add_option("--firmware", b.firmware, "the firmware image to run (default: the --protocol build next to locksim)")
      ->type_name("IMAGE");
  protocol_opt_ = app_.add_option("--protocol", protocol_, "which BLE protocol build runs: host, a or b (default " LOCKSIM_PROTOCOL ")")
      ->check(CLI::IsMember({"host", "a", "b"}));
}

void CommandLine::define_ble_options() {
  app_.add_option("--ble-socket", opt_.ble_socket,
                  "serve the lock's attribute bearer on this Unix SOCK_SEQPACKET socket, one ATT PDU per packet, "
                  "in real time (each client a central of its own; control packets f0 pair, f1 the link's addresses, "
                  "f2/f3 present a bond and prove its key)")
      ->type_name("PATH");
  app_.add_option("--ble-capture", opt_.ble_capture, "write every PDU and connection change to this btsnoop file")
      ->type_name("FILE");
  app_.add_option("--ble-seed", opt_.board.random_seed, "seed of the radio's random source: connection tokens, bond keys "
                                                        "(default 1, so runs repeat; each power-up of a chip mixes in "
                                                        "its count of earlier power-ups)")
      ->type_name("N");
}

void CommandLine::define_target_options() {
  app_.add_option("--target", opt_.target,
                  "run the chip's own image on an emulated Cortex-M4F: IMAGE.elf (and the matching library's "
                  "image) downloaded into the flash first, or flash: boot what the flash holds")
      ->type_name("IMAGE.elf|flash");
  // The range starts at 0, so a typed port can never equal the -1 that means no debugger. The
  // blank description keeps the range's own text out of the help.
  app_.add_option("--gdb", opt_.gdb_port,
                  "with --target: serve the GDB remote protocol on 127.0.0.1:PORT (0: a free port, printed); the "
                  "core waits halted at its reset vector, and time stands still while it is halted")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535).description(""));
  app_.add_option("--profile", opt_.profile_file,
                  "with --target: write the run's executed instructions and cycles per function and call edge to "
                  "FILE in callgrind's format (callgrind_annotate FILE reads it)")
      ->type_name("FILE");
  app_.add_option("--symbols", opt_.symbols,
                  "with --target flash: the ELF file of the image the flash holds, whose symbols name the radio "
                  "kit's entry points (without it the lock has no radio)")
      ->type_name("IMAGE.elf");
}

void CommandLine::define_output_options() {
  // The help lists the same kinds that parse_kinds() accepts, so a kind added to event_kinds()
  // shows up in both.
  only_opt_ = app_.add_option("--only", only_, "print only these event kinds, comma-separated: " + event_kinds_text() +
                                                   " (ble: every ble-* kind; fault lines are printed in any case)")
      ->type_name("KINDS");
  // TakeAll gathers the patterns of repeated options instead of keeping one. They are compiled in
  // check(), where a bad one can be named.
  app_.add_option("--quiet-log", quiet_log_,
                  "leave out log lines matching this regular expression, printed and in a failure's report (may be "
                  "repeated)")
      ->type_name("REGEX")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  compact_opt_ = app_.add_flag("--compact-led", opt_.view.compact_led, "print an LED effect (blinking, breathing) as one line");
  app_.add_flag("--story", opt_.story,
                "print the script's say lines, its input lines, the lines its expects matched and any fault line "
                "instead of the trace");
  app_.add_option("--energy", opt_.energy_report, "write the energy report (JSON) of the run to this file")->type_name("FILE");
  app_.add_option("--energy-trace", opt_.energy_trace, "write the current over virtual time to this file (CSV)")->type_name("FILE");
  app_.add_option("--energy-profile", opt_.energy_profile, "the board energy profile (default: board-energy.json next to locksim)")
      ->type_name("FILE");
}

void CommandLine::define_live_options() {
  live::LiveOptions& l = opt_.live;
  app_.add_option("--control", l.control_path,
                  "serve a Unix stream socket (mode 0600): script command lines in, one reply line each "
                  "(ok, error: ..., failed: ...), and the trace as JSON lines out")
      ->type_name("PATH");
  app_.add_flag("--interactive", l.interactive,
                "read command lines from the terminal as they are typed (the default when standard input is "
                "a terminal and no script is given)");
  // Port 0 is a real request here: live_on() tests for panel_port >= 0, so --panel 0 turns the
  // live channels on.
  app_.add_option("--panel", l.panel_port, "serve the lock as a web page on http://127.0.0.1:PORT/ (0: a free port)")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535).description(""));
}

std::optional<int> CommandLine::parse(int argc, char** argv) {
  if (auto status = cli::parse(app_, argc, argv)) return status;
  if (auto status = check()) return status;
  fill_in_defaults();
  // The default terminal mode is switched on only when there is no script, so it cannot cause this
  // clash; both would read the same input.
  if (opt_.script == "-" && opt_.live.interactive)
    return usage_error("--interactive reads standard input: the script cannot");
  return std::nullopt;
}

int CommandLine::usage_error(const std::string& what) const { return cli::usage_error(app_, what); }

// The first of the command line's errors, in the order a reader of the options would meet them.
std::optional<int> CommandLine::check() {
  // o is a read-only view of opt_ for the tests; the conversions below write through opt_ itself,
  // so this method fills in the clock, kinds and patterns as well as checking them.
  const RunOptions& o = opt_;
  // count() is asked rather than the values, because protocol_ holds its default even when
  // --protocol was not typed.
  if (!o.target.empty())
    for (auto* opt : {protocol_opt_, firmware_opt_})
      if (opt->count())
        return usage_error(opt->get_name() + " chooses the host build, which --target does not run (the "
                                             "emulated chip runs the image --target names)");
  if (o.story && o.script.empty()) return usage_error("--story tells a script's story: give --script");
  // --quiet-log stays allowed with --story, since it also applies to a failure's report.
  if (o.story)
    for (auto* opt : {only_opt_, compact_opt_})
      if (opt->count())
        return usage_error(opt->get_name() + " chooses what the trace prints, and --story prints no trace "
                                             "(--trace FILE keeps all of it)");
  if (!clock_.empty() && !parse_clock(clock_, &opt_.board.clock_unix))
    return usage_error("--clock takes a UTC date and time such as 2026-12-19T10:00:00Z (or 2026-12-19) or "
                       "UNIX seconds, from 1970-01-01 to " + clock_text(kLastClock) + ", not '" + clock_ + "'");
  // With no --only the list is empty, nothing is added, and an empty set of kinds prints them all.
  std::string bad;
  if (!parse_kinds(only_, &opt_.view.only, &bad))
    return usage_error("--only: unknown event kind '" + bad + "'; the kinds are " + event_kinds_text());
  // The try block is the loop's whole body: building the regex throws on bad syntax, and the first
  // bad pattern ends the check with its own text in the message.
  for (const auto& q : quiet_log_) try {
      opt_.view.quiet_log.emplace_back(q);
    } catch (const std::regex_error& e) {
      return usage_error("--quiet-log: bad pattern /" + q + "/: " + e.what());
    }
  // Port 0 counts as given, so --gdb 0 without --target is refused too.
  if (o.gdb_port >= 0 && o.target.empty()) return usage_error("--gdb debugs the emulated chip: give --target too");
  if (!o.profile_file.empty() && o.target.empty())
    return usage_error("--profile profiles the emulated chip: give --target too");
  return std::nullopt;
}

// What the options leave open: the firmware of the chosen protocol, the terminal when nothing
// else drives the lock, and real time whenever something outside the script takes part.
void CommandLine::fill_in_defaults() {
  // This also happens for a --target run, where check() has already refused --firmware.
  if (opt_.board.firmware.empty()) opt_.board.firmware = default_image(protocol_);
  // With neither a script nor a terminal, as when input is piped, interactive is left as the
  // options set it.
  if (opt_.script.empty() && isatty(STDIN_FILENO)) opt_.live.interactive = true;
  // For example, --script with --panel 0 is paced because live_on() holds. --uart-pty beside a
  // script does not turn pacing on; that takes --realtime.
  if (opt_.script.empty() || !opt_.ble_socket.empty() || opt_.live_on()) opt_.realtime = true;
}

}  // namespace locksim
