// What each fpctl command does, for --help: one line per command (more for UPLOAD_IMAGE's kinds).
#pragma once
#include <cstdint>
#include <string_view>

namespace fpctl {

// The description of a host-protocol command by its code; empty when there is none.
std::string_view command_description(uint8_t code);

}  // namespace fpctl
