// fpctl: a host controller for the lock's fingerprint-module protocol on a serial line.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "frame_help.h"
#include "host_commands.h"
#include "serial_line.h"

// Checks the whole command line before opening the port, so a usage error sends nothing to the
// lock. After that it opens the line, wakes the lock unless told not to, and returns what
// run_command() returns as the exit status.
int main(int argc, char** argv) {
  // Values are kept as text, and an empty string means the option was not given, so the defaults
  // further down stay in force.
  std::string port, baud_text, address_text, password_text, timeout_text;
  bool show_log = false, no_wake = false, trace = false;

  CLI::App app{"Sends one command of the lock's host protocol and shows the replies. The exit status is 0\n"
               "when the lock answered PS_OK, 1 for another status (printed by name), 2 for a bad command\n"
               "line, 3 when no answer came.",
               "fpctl"};
  cli::set_usage(app, "COMMAND [ARGUMENT...]");
  // Options come before the command; everything after it is the command's.
  app.prefix_command();
  app.add_option("--port", port, "the serial device (a pseudo-terminal of locksim --uart-pty, /dev/ttyUSB0, ...)")
      ->type_name("DEVICE")
      ->required();
  app.add_option("--baud", baud_text, "line speed in bit/s (default 57600)")->type_name("N");
  app.add_option("--address", address_text, "device address of the frames, 32 bits (default 0xFFFFFFFF)")->type_name("A");
  app.add_option("--password", password_text, "verify this 32-bit password before the command (see the password gate)")
      ->type_name("P");
  app.add_option("--timeout", timeout_text, "seconds to wait for each reply (default 3)")->type_name("S");
  app.add_flag("--log", show_log, "show the lock's log text on standard error");
  app.add_flag("--no-wake", no_wake, "skip the byte that wakes a sleeping lock");
  app.add_flag("--trace", trace,
               "show every frame sent (>) and received (<) on standard error, in hex by field with its meaning;\n"
               "the lock's log text shows apart, as log: lines");
  std::ostringstream commands;
  fpctl::print_frame_help(commands);
  fpctl::print_command_help(commands);
  app.footer(commands.str());
  // A status from the parser ends the program here with that status, before any value is looked
  // at.
  if (auto status = cli::parse(app, argc, argv)) return *status;

  // Values are checked here, not by CLI11, so that a bad password is never repeated.
  unsigned baud = 57600;
  fpctl::SessionOptions options;
  // Kept optional because 0 is a valid password and must differ from no password at all.
  std::optional<uint32_t> password;
  if (!baud_text.empty()) {
    auto n = fpctl::parse_number(baud_text);
    // parse_number() takes any 32-bit number, and supported_baud() then narrows it to the rates
    // open_serial() knows, so a bad rate ends as a usage error and not as a line failure.
    if (!n || !fpctl::supported_baud(*n)) return cli::usage_error(app, "bad value for --baud: " + baud_text);
    baud = *n;
  }
  if (!address_text.empty()) {
    auto n = fpctl::parse_number(address_text);
    if (!n) return cli::usage_error(app, "bad value for --address: " + address_text);
    options.address = *n;
  }
  if (!password_text.empty()) {
    password = fpctl::parse_number(password_text);
    if (!password) return cli::usage_error(app, "bad value for --password: a 32-bit number, decimal or 0x hex");
  }
  if (!timeout_text.empty()) {
    char* end = nullptr;
    const double s = std::strtod(timeout_text.c_str(), &end);
    // The end pointer rejects trailing text such as "3s". The range is written as a negated test
    // so that NaN, which fails every comparison, is refused too.
    if (*end != '\0' || !(s > 0 && s < 86400)) return cli::usage_error(app, "bad value for --timeout: " + timeout_text);
    // Seconds become whole milliseconds: "2.5" gives 2500.
    options.timeout = std::chrono::milliseconds(static_cast<long>(std::lround(s * 1000)));
  }
  // With prefix_command() set, this holds the command's name first and then its arguments, the
  // layout run_command() expects.
  const std::vector<std::string> command = app.remaining();
  if (command.empty()) return cli::usage_error(app, "no command given (fpctl --help lists them)");
  // No command argument starts with "--": one that does is an option put after the command.
  for (const auto& a : command)
    if (a.rfind("--", 0) == 0) return cli::usage_error(app, "options go before the command: " + a);
  // The error_code overload does not throw; a path that cannot be examined counts as missing.
  std::error_code ec;
  if (!std::filesystem::exists(port, ec)) return cli::usage_error(app, "--port " + port + ": no such device");

  std::string error;
  auto line = fpctl::open_serial(port, baud, &error);
  if (!line) {
    std::cerr << "fpctl: " << error << "\n";
    // A port that exists but will not open is a line failure, so it exits with 3 and not with the
    // usage status 2.
    return fpctl::kExitNoReply;
  }
  // The session keeps a reference to *line, so line must be declared first and outlive it. Debug
  // prints go to standard output with the results, log text to standard error.
  fpctl::Session session(
      *line, options, [](const std::string& text) { std::cout << "debug: " << text << std::endl; },
      [show_log, trace](const std::string& text) {
        if (show_log || trace) std::cerr << "log: " << text << "\n";
      });
  // Set before wake() so that the wake byte is traced as well. The trace shares standard error
  // with the progress line, which is why tracing turns progress off below.
  if (trace) session.set_trace([](const std::string& text) { std::cerr << text << std::endl; });
  if (!no_wake) session.wake();
  // Progress of long transfers redraws one line: only for a person at a terminal.
  fpctl::Cli cli{session, std::cout, std::cerr, password, isatty(STDERR_FILENO) == 1 && !trace};
  return fpctl::run_command(cli, command);
}
