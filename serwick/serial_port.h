// One serial-port interface with a POSIX (termios) and a Win32 implementation. Both show the
// behaviour of the Windows serial driver the boot-loader protocol was built on: exclusive open,
// per-byte read and write timeouts, the receive side purged before every write and the transmit
// side before every read, and Windows system error codes (1460 for a read that got nothing).
#pragma once

#include <cstddef>
#include <cstdint>

namespace serwick {

// Windows system error codes the library reports; the POSIX side maps errno onto these.
inline constexpr uint32_t ERROR_CODE_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_CODE_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_CODE_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_CODE_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_CODE_TIMEOUT = 1460;

struct serial_line {
  uint32_t baud_rate;
  uint8_t parity;     // 0 none, 1 odd, 2 even (3 mark, 4 space where the system has them)
  uint8_t stop_bits;  // 1: one stop bit; anything else: two
  uint8_t data_bits;
};

// Timeouts of the transport, in milliseconds (read interval, read and write totals).
inline constexpr uint32_t READ_INTERVAL_MS = 5000;
inline constexpr uint32_t READ_PER_BYTE_MS = 5000;
inline constexpr uint32_t READ_CONSTANT_MS = 2000;
inline constexpr uint32_t WRITE_PER_BYTE_MS = 500;
inline constexpr uint32_t WRITE_CONSTANT_MS = 2000;
inline constexpr uint32_t DRIVER_QUEUE_SIZE = 4128;

struct serial_port;  // the system handle and its I/O state, defined by each implementation

// Opens the named port for exclusive use, applies the timeouts and line settings and purges
// both directions. Returns 0 and stores the port in *out, or a system error code.
uint32_t serial_open(const char* port_name, const serial_line& line, serial_port** out);
void serial_close(serial_port* port);

// Returns the number of bytes written, 0 on failure (serial_last_error tells why).
size_t serial_write(serial_port* port, const uint8_t* bytes, size_t count);
// Returns the number of bytes read (possibly fewer than count when the interval timeout cut
// the read short), 0 on failure or when nothing arrived (then serial_last_error is 1460).
size_t serial_read(serial_port* port, uint8_t* buffer, size_t count);

// The system error code of the last failing call on this thread.
uint32_t serial_last_error();

}  // namespace serwick
