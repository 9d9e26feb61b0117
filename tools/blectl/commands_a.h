// Protocol A commands by name: each takes a token first, sends its block and decodes the
// acknowledgement and the reply (or the progress notifications of an enrolment).
#pragma once
#include <string>
#include <vector>

#include "session.h"

namespace blectl {

struct CommandHelp {
  const char* name;
  const char* args;
  const char* what;
};
const std::vector<CommandHelp>& protocol_a_commands();
int run_protocol_a(Session& s, const std::string& name, const std::vector<std::string>& args);

}  // namespace blectl
