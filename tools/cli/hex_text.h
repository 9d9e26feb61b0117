// Bytes as the tools print them and their scripts and tests read them: two lowercase hexadecimal
// digits a byte, nothing between.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace cli {

std::string hex_text(std::span<const uint8_t> bytes);

}  // namespace cli
