// Protocol B commands by name: one package out, the reply package back (several frames either
// way when the data needs them).
#pragma once
#include <string>

#include "command_table.h"
#include "session.h"

namespace blectl {

// The help footer of `blectl b`: every command with its arguments.
std::string protocol_b_help();
int run_protocol_b(Session& s, const std::string& name, const Args& args);

}  // namespace blectl
