// One serial-port interface with a POSIX (termios) and a Win32 implementation. Both show the
// behaviour of the Windows serial driver the boot-loader protocol was built on: exclusive open,
// the receive side purged before every write and the transmit side before every read, and
// Windows system error codes (1460 for a read that did not get everything in time).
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

inline constexpr uint32_t ERROR_CODE_IO_DEVICE = 1117;  // line hung up, device gone, end of file
inline constexpr uint32_t DRIVER_QUEUE_SIZE = 4128;

// Every read and write ends by a deadline: the bytes' own time on the line plus this margin,
// which covers the chip's work before it answers (an erase, a digest, a routine it runs) and
// the host's scheduling. A silent chip is noticed after about this long, whatever was asked.
inline constexpr uint32_t TRANSFER_MARGIN_MS = 2000;

// Time COUNT characters take on the line (start bit, data bits, parity bit, stop bits), in
// whole milliseconds rounded up.
inline uint64_t line_time_ms(const serial_line& line, size_t count) {
  if (line.baud_rate == 0) return 0;
  const uint64_t bits = 1u + line.data_bits + (line.parity != 0 ? 1u : 0u) + (line.stop_bits == 1 ? 1u : 2u);
  return (bits * count * 1000 + line.baud_rate - 1) / line.baud_rate;
}

inline uint64_t transfer_deadline_ms(const serial_line& line, size_t count) {
  return line_time_ms(line, count) + TRANSFER_MARGIN_MS;
}

struct serial_port;  // the system handle and its I/O state, defined by each implementation

// Opens the named port for exclusive use, applies the timeouts and line settings and purges
// both directions. Returns 0 and stores the port in *out, or a system error code.
uint32_t serial_open(const char* port_name, const serial_line& line, serial_port** out);
void serial_close(serial_port* port);

// Both return the number of bytes moved before the deadline of COUNT bytes. Fewer than COUNT
// is a failure (serial_last_error tells why): 1460 when the deadline passed, 1117 when the
// line hung up or reached its end, another system code when the system refused.
size_t serial_write(serial_port* port, const uint8_t* bytes, size_t count);
size_t serial_read(serial_port* port, uint8_t* buffer, size_t count);

// The system error code of the last failing call on this thread.
uint32_t serial_last_error();

}  // namespace serwick
