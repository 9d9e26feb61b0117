// Protocol B commands by name: one package out, the reply package back (several frames either
// way when the data needs them).
#pragma once
#include <string>
#include <vector>

#include "commands_a.h"
#include "session.h"

namespace blectl {

const std::vector<CommandHelp>& protocol_b_commands();
int run_protocol_b(Session& s, const std::string& name, const std::vector<std::string>& args);

}  // namespace blectl
