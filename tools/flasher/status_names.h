// Names of the statuses the library's operations return, for people and for line automation.
#pragma once

#include <cstdint>
#include <string>

namespace flasher {

// "OK", the library's UART_ERR_* names (UART_ERR_DEVICE with the chip's status byte),
// the system's names of the codes the library passes on, or "SYSTEM_ERROR".
// 0xFFFFFFFF is named after what it means in the step that returned it.
std::string status_name(uint32_t status, const char* step);

// "0x%08x".
std::string status_hex(uint32_t status);

}  // namespace flasher
