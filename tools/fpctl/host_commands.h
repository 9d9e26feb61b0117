// The commands of fpctl: each host-protocol command by name, with its arguments checked, the
// request built and the replies decoded for people.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host_session.h"

namespace fpctl {

constexpr int kExitOk = 0;       // the lock answered PS_OK
constexpr int kExitStatus = 1;   // the lock answered another status (printed by name)
constexpr int kExitUsage = 2;    // bad command line
constexpr int kExitNoReply = 3;  // no answer, or the line or a file failed

struct Cli {
  Session& session;
  std::ostream& out;
  std::ostream& err;
  std::optional<uint32_t> password;  // verified before the command when set; never printed
  bool progress = false;             // long transfers redraw a progress line on `err` (a terminal)
};

// args[0] is the command's name, the rest its arguments.
int run_command(Cli& cli, const std::vector<std::string>& args);

void print_command_help(std::ostream& out);

// Numbers as written on the command line: decimal, or hexadecimal with 0x.
std::optional<uint32_t> parse_number(const std::string& text, uint32_t max = 0xFFFFFFFFu);

}  // namespace fpctl
