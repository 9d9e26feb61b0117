// Boot-loader command frames: the request/response exchange every command rides on, and the
// port record that owns the frame buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serial_port.h"
#include "serwick.h"

inline constexpr size_t FRAME_HEADER_SIZE = 6;      // request: start, code, P1, P2, LEN (2)
inline constexpr size_t RESPONSE_HEADER_SIZE = 4;   // response: start, code or status, LEN (2)
inline constexpr size_t FRAME_DATA_MAX = 65536;     // largest data field; LEN 0 stands for it

// The record behind a UART_HANDLE.
struct UART_PORT_RECORD {
  serwick::serial_port* port;
  uint8_t request[FRAME_HEADER_SIZE + FRAME_DATA_MAX];
  uint8_t response[RESPONSE_HEADER_SIZE + FRAME_DATA_MAX];  // the answer: header, then data
};

namespace serwick {

inline constexpr uint8_t BL_REQUEST_START = 0x53;   // 'S'
inline constexpr uint8_t BL_RESPONSE_START = 0x73;  // 's'

// The boot loader's command codes. bootsim (tools/bootsim/boot_chip.h) keeps its own list on
// purpose: it stands in for the chip, which is written apart from this library, and the
// end-to-end tests of the library against it catch a wrong code only while the two lists are
// written independently.
inline constexpr uint8_t BL_SET_BAUD = 0x10;
inline constexpr uint8_t BL_GET_INFO = 0x14;
inline constexpr uint8_t BL_AUTH_CONFIRM = 0x15;
inline constexpr uint8_t BL_WRITE_KEY_BLOCK = 0x16;
inline constexpr uint8_t BL_SEND_RESPONSE = 0x17;
inline constexpr uint8_t BL_KEY_FINISH = 0x18;
inline constexpr uint8_t BL_GET_CHALLENGE = 0x19;
inline constexpr uint8_t BL_READ_KEY_BLOCK = 0x1A;
inline constexpr uint8_t BL_SET_WINDOW = 0x20;
inline constexpr uint8_t BL_READ = 0x30;
inline constexpr uint8_t BL_WRITE = 0x31;
inline constexpr uint8_t BL_ERASE = 0x43;
inline constexpr uint8_t BL_PROGRAM = 0x45;
inline constexpr uint8_t BL_WRITE_HEADER = 0x46;
inline constexpr uint8_t BL_CONFIGURE = 0x71;
inline constexpr uint8_t BL_EXECUTE = 0x81;
inline constexpr uint8_t BL_HASH_START = 0x82;
inline constexpr uint8_t BL_HASH_READ = 0x83;

// One request/response exchange. The request carries LEN = len (65536 is sent as 0) and the
// payload_count bytes at payload; the response must echo code and carry exactly expected data
// bytes, which go to destination when it is not null. Returns 0 or the failing status.
uint32_t exchange(UART_HANDLE handle, uint8_t code, uint8_t p1, uint8_t p2, uint32_t len, const uint8_t* payload,
                  size_t payload_count, uint32_t expected, uint8_t* destination);

// Answer checks, apart from the port so that they can be exercised on any bytes. The data count
// the answer header (4 bytes) announces for a command that expects EXPECTED data bytes: what
// the exchange reads after the header (0 after a wrong start byte or a status byte).
size_t announced_data(uint8_t code, uint32_t expected, const uint8_t* header);
// The status of a complete ANSWER of SIZE bytes (header and the announced data) to the command
// with code, P1, P2 that expects EXPECTED data bytes; 0 when its data may be used. An answer
// shorter than it announced is a timeout (its rest did not come).
uint32_t check_answer(uint8_t code, uint8_t p1, uint8_t p2, uint32_t expected, const uint8_t* answer, size_t size);

// A command that sends data (or nothing) and expects an empty answer.
inline uint32_t send_command(UART_HANDLE handle, uint8_t code, const uint8_t* payload = nullptr, size_t count = 0) {
  return exchange(handle, code, 0, 0, static_cast<uint32_t>(count), payload, count, 0, nullptr);
}

// A command that fetches count bytes into destination.
inline uint32_t fetch_command(UART_HANDLE handle, uint8_t code, uint8_t p1, uint32_t count, uint8_t* destination) {
  return exchange(handle, code, p1, 0, count, nullptr, 0, count, destination);
}

// Configure command sent by UART_Open: LEN config_len, always the two configuration bytes.
uint32_t configure(UART_HANDLE handle, const uint8_t config[2], uint8_t config_len);

}  // namespace serwick
