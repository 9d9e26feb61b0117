// Names of the statuses the library's operations return, for people and for line automation.
#pragma once

#include <cstdint>
#include <string>

namespace flasher {

// "OK", the library's UART_ERR_* names (UART_ERR_DEVICE with the chip's status byte),
// the system's names of the codes the library passes on, or "SYSTEM_ERROR".
// 0xFFFFFFFF is named after what it means in the step that returned it.
std::string status_name(uint32_t status, const char* step);

// What the run knew when the status came back, for a message that names the cause.
struct StatusContext {
  const char* step = "";
  bool had_key = false;        // a --key was given (the run authenticated first)
  uint32_t address = 0;        // the command's range
  uint32_t length = 0;
  double timeout_s = 0;        // --timeout when it ended the step, else 0
};

// The cause in words: the chip's status byte by its meaning (denied, address outside the chip's
// memory, ...), the library's own codes, the system's. Empty for 0.
std::string status_meaning(uint32_t status, const StatusContext& context);

// "0x%08x".
std::string status_hex(uint32_t status);

}  // namespace flasher
