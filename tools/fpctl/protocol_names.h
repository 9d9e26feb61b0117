// Command and status codes of the lock's host protocol, with their names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host_codes.h"  // the codes themselves, shared with the firmware

namespace fpctl {



// "PS_OK", "PS_MUST_VERIFY_PWD", ...; "PS_UNKNOWN_0x5c" for a code the protocol does not define.
std::string status_name(uint8_t status);
// "PS_MUST_VERIFY_PWD (0x21)".
std::string status_text(uint8_t status);

// The protocol's name of a command code ("HAND_SHAKE"), empty when it has none.
std::string_view command_name(uint8_t code);
// The name, or the code in hex ("0x5c") when it has none.
std::string command_label(uint8_t code);
// A command code by name, in any case, with '-' and '_' ignored: "hand-shake", "handshake" and
// "HAND_SHAKE" all name 0x23.
std::optional<uint8_t> command_by_name(std::string_view name);

}  // namespace fpctl
