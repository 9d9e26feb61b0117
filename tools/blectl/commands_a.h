// Protocol A commands by name: each takes a token first, sends its block and decodes the
// acknowledgement and the reply (or the progress notifications of an enrolment).
#pragma once
#include <string>

#include "command_table.h"
#include "session.h"

namespace blectl {

// The help footer of `blectl a`: every command with its arguments.
std::string protocol_a_help();
int run_protocol_a(Session& s, const std::string& name, const Args& args);

}  // namespace blectl
