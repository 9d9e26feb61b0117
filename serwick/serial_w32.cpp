// Serial port on the Win32 communications API.
#include "serial_port.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace serwick {

struct serial_port {
  HANDLE handle;
  OVERLAPPED overlapped;  // zeroed; only used if the driver ever reports I/O as pending
  serial_line line;       // for the deadlines
};

namespace {

// One total timeout for the whole call, the deadline of COUNT bytes; no interval timeout, so
// a read returns early only with everything it asked for.
bool set_deadline(HANDLE h, const serial_line& line, size_t count) {
  const uint64_t ms = transfer_deadline_ms(line, count);
  COMMTIMEOUTS timeouts{};
  timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(ms < MAXDWORD ? ms : MAXDWORD - 1);
  timeouts.WriteTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
  return SetCommTimeouts(h, &timeouts) != 0;
}

bool apply_settings(HANDLE h, const serial_line& line) {
  if (!SetupComm(h, DRIVER_QUEUE_SIZE, DRIVER_QUEUE_SIZE)) return false;
  if (!set_deadline(h, line, 0)) return false;
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  if (!GetCommState(h, &dcb)) return false;
  dcb.BaudRate = line.baud_rate;
  dcb.ByteSize = line.data_bits;
  dcb.fBinary = TRUE;
  dcb.StopBits = line.stop_bits == 1 ? ONESTOPBIT : TWOSTOPBITS;
  dcb.Parity = line.parity;
  dcb.fParity = line.parity != 0 ? TRUE : FALSE;
  if (!SetCommState(h, &dcb)) return false;
  return PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) != 0;
}

// A synchronous call the driver still reports as pending is completed through the record's
// overlapped block. False on failure, with the system error code left in place.
bool finish(serial_port* port, BOOL ok, DWORD& count) {
  if (ok) return true;
  if (GetLastError() != ERROR_IO_PENDING) return false;
  return GetOverlappedResult(port->handle, &port->overlapped, &count, TRUE) != 0;
}

}  // namespace

uint32_t serial_open(const char* port_name, const serial_line& line, serial_port** out) {
  auto* port = static_cast<serial_port*>(std::calloc(1, sizeof(serial_port)));
  if (port == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  char path[MAX_PATH];
  std::snprintf(path, sizeof(path), "\\\\.\\%s", port_name);
  port->handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port->handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    std::free(port);
    return code;
  }
  if (!apply_settings(port->handle, line)) {
    const DWORD code = GetLastError();
    CloseHandle(port->handle);
    std::free(port);
    return code;
  }
  port->line = line;
  *out = port;
  return 0;
}

void serial_close(serial_port* port) {
  if (port == nullptr) return;
  if (port->handle != nullptr && port->handle != INVALID_HANDLE_VALUE) CloseHandle(port->handle);
  std::free(port);
}

size_t serial_write(serial_port* port, const uint8_t* bytes, size_t count) {
  PurgeComm(port->handle, PURGE_RXCLEAR);
  DWORD errors = 0;
  ClearCommError(port->handle, &errors, nullptr);
  if (!set_deadline(port->handle, port->line, count)) return 0;
  DWORD written = 0;
  const BOOL ok = WriteFile(port->handle, bytes, static_cast<DWORD>(count), &written, &port->overlapped);
  if (!finish(port, ok, written)) return 0;
  if (written < count) SetLastError(ERROR_TIMEOUT);
  return written;
}

size_t serial_read(serial_port* port, uint8_t* buffer, size_t count) {
  // Purge the transmit side only when it still holds bytes. After a completed synchronous write
  // the queue is empty on Windows and the purge changes nothing; emulated ports (Wine on a
  // pseudo-terminal) would otherwise take back a frame the peer has not read yet.
  DWORD errors = 0;
  COMSTAT state{};
  ClearCommError(port->handle, &errors, &state);
  if (state.cbOutQue != 0) PurgeComm(port->handle, PURGE_TXCLEAR);
  if (!set_deadline(port->handle, port->line, count)) return 0;
  DWORD got = 0;
  const BOOL ok = ReadFile(port->handle, buffer, static_cast<DWORD>(count), &got, &port->overlapped);
  if (!finish(port, ok, got)) return 0;
  if (got < count) SetLastError(ERROR_TIMEOUT);
  return got;
}

uint32_t serial_last_error() { return GetLastError(); }

}  // namespace serwick
