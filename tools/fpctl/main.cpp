// fpctl: a host controller for the lock's fingerprint-module protocol on a serial line.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host_commands.h"
#include "serial_line.h"

namespace {

void usage(std::ostream& out) {
  out << "usage: fpctl --port DEVICE [--baud N] [--address A] [--password P] [--timeout S] [--log]\n"
         "             [--no-wake] COMMAND [ARGUMENT...]\n"
         "Sends one command of the lock's host protocol and shows the replies. The exit status is 0\n"
         "when the lock answered PS_OK, 1 for another status (printed by name), 2 for a bad command\n"
         "line, 3 when no answer came. --baud defaults to 57600, --address to 0xFFFFFFFF, --timeout\n"
         "(seconds per reply) to 3. --password is verified before the command. --log shows the\n"
         "lock's log text on standard error. --no-wake skips the byte that wakes a sleeping lock.\n\n";
  fpctl::print_command_help(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string port;
  unsigned baud = 57600;
  fpctl::SessionOptions options;
  std::optional<uint32_t> password;
  bool show_log = false, wake = true;
  std::vector<std::string> command;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (!command.empty() || a.empty() || a[0] != '-') {
      command.push_back(a);
      continue;
    }
    if (a == "-h" || a == "--help") {
      usage(std::cout);
      return fpctl::kExitOk;
    }
    if (a == "--log") {
      show_log = true;
      continue;
    }
    if (a == "--no-wake") {
      wake = false;
      continue;
    }
    if (i + 1 >= argc) {
      std::cerr << "fpctl: " << a << " needs a value\n";
      return fpctl::kExitUsage;
    }
    const std::string v = argv[++i];
    bool ok = true;
    if (a == "--port") {
      port = v;
    } else if (a == "--baud") {
      auto n = fpctl::parse_number(v);
      ok = n.has_value();
      baud = n.value_or(0);
    } else if (a == "--address") {
      auto n = fpctl::parse_number(v);
      ok = n.has_value();
      options.address = n.value_or(0);
    } else if (a == "--password") {
      password = fpctl::parse_number(v);
      ok = password.has_value();
    } else if (a == "--timeout") {
      char* end = nullptr;
      const double s = std::strtod(v.c_str(), &end);
      ok = *end == '\0' && s > 0 && s < 86400;
      options.timeout = std::chrono::milliseconds(static_cast<long>(std::lround(s * 1000)));
    } else {
      std::cerr << "fpctl: unknown option " << a << "\n";
      return fpctl::kExitUsage;
    }
    if (!ok) {
      // The value itself is not repeated: it may be a password.
      std::cerr << "fpctl: bad value for " << a << "\n";
      return fpctl::kExitUsage;
    }
  }
  if (port.empty() || command.empty()) {
    usage(std::cerr);
    return fpctl::kExitUsage;
  }
  std::string error;
  auto line = fpctl::open_serial(port, baud, &error);
  if (!line) {
    std::cerr << "fpctl: " << error << "\n";
    return fpctl::kExitNoReply;
  }
  fpctl::Session session(
      *line, options, [](const std::string& text) { std::cout << "debug: " << text << std::endl; },
      [show_log](const std::string& text) {
        if (show_log) std::cerr << "log: " << text << "\n";
      });
  if (wake) session.wake();
  fpctl::Cli cli{session, std::cout, std::cerr, password};
  return fpctl::run_command(cli, command);
}
