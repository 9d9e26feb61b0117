// The USB download library's table, as the stand-in serves it: each position carries the same
// boot-loader protocol as serwick (whose operations it reuses) to a virtual chip. A device path
// "\\.\X:" names the chip through plugwick.ini beside the library: section DEVICES, key "X:",
// value the chip's TCP port on 127.0.0.1. Every call is logged to plugwick.log beside it.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "operations.h"
#include "plugwick.h"

namespace {

// Builds the full path of a file in the library's own folder, wherever the process was started
// from. For a library at C:\tool\plugwick.dll and the name plugwick.ini it yields
// C:\tool\plugwick.ini.
std::string beside_library(const char* name) {
  HMODULE self = nullptr;
  // Looking the module up by an address inside it finds the library rather than the host program.
  // The reference count is left unchanged, so there is no handle to release.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&beside_library), &self);
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  // A result of MAX_PATH means the path was cut, and 0 means failure. Both leave dir empty; rfind
  // then gives npos, npos + 1 wraps to 0, and the bare file name is returned.
  std::string dir(path, n < MAX_PATH ? n : 0);
  return dir.substr(0, dir.rfind('\\') + 1) + name;
}

// Opens, appends and closes for each line, so earlier entries are already on disk if a later call
// hangs. When the log cannot be opened the line is dropped and the caller carries on.
void log_line(const char* format, ...) {
  std::FILE* log = std::fopen(beside_library("plugwick.log").c_str(), "a");
  if (log == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
  std::fputc('\n', log);
  std::fclose(log);
}

// A USB handle is the UART handle under another pointer type. There is no wrapper record, so
// nothing extra has to be freed on close.
UART_HANDLE uart(USB_HANDLE handle) { return reinterpret_cast<UART_HANDLE>(handle); }

// Copies only what the serial protocol takes: code_flags and time_code are left behind, and fields
// not named here stay zero. The data pointer is shared, so a read lands directly in the caller's
// buffer.
UART_TRANSFER uart_transfer(const USB_TRANSFER* t) {
  UART_TRANSFER u{};
  u.address = t->address;
  u.data = t->data;
  u.length = t->length;
  u.user = t->user;
  u.on_message = t->on_message;
  u.on_progress = t->on_progress;
  return u;
}

// Passes the status through unchanged. The operation runs while the arguments are evaluated, so
// its line is written after it has finished.
uint32_t logged(const char* call, uint32_t status) {
  log_line("%s 0x%08x", call, static_cast<unsigned>(status));
  return status;
}

}  // namespace

extern "C" {

uint32_t PLUGWICK_CALL USB_Open(const char* device_path, USB_HANDLE* out) {
  // "\\.\X:" -> "X:"
  const char* drive = std::strncmp(device_path, "\\\\.\\", 4) == 0 ? device_path + 4 : device_path;
  char port[16] = "";
  // A missing file, section or key leaves port empty, which ends below as ERROR_FILE_NOT_FOUND
  // (2), the code for no chip behind the path.
  GetPrivateProfileStringA("DEVICES", drive, "", port, sizeof port, beside_library("plugwick.ini").c_str());
  UART_PORT_CONFIG config{port, 115200, 0, 1, 8, 0, {0, 0}};
  UART_HANDLE handle = nullptr;
  const uint32_t s = *drive != '\0' && *port != '\0' ? UART_Open(&config, &handle) : ERROR_FILE_NOT_FOUND;
  // *out is written only on success; after a failure the caller's variable keeps its old value.
  if (s == 0) *out = reinterpret_cast<USB_HANDLE>(handle);
  log_line("open \"%s\" 0x%08x", device_path, static_cast<unsigned>(s));
  return s;
}

uint32_t PLUGWICK_CALL USB_GetChipInfo(USB_HANDLE handle, uint8_t* out) {
  return logged("chip-info", UART_GetChipInfo(uart(handle), out));
}

uint32_t PLUGWICK_CALL USB_ReadMemory(USB_HANDLE handle, const USB_TRANSFER* transfer) {
  const UART_TRANSFER t = uart_transfer(transfer);
  return logged("read", UART_ReadMemory(uart(handle), &t));
}

uint32_t PLUGWICK_CALL USB_Execute(USB_HANDLE handle, uint32_t address) {
  return logged("execute", UART_Execute(uart(handle), address, 0, 0));
}

uint32_t PLUGWICK_CALL USB_Authenticate(USB_HANDLE handle, const uint8_t* private_exponent, uint32_t d_length,
                                        const uint8_t* modulus, uint32_t n_length) {
  return logged("authenticate", UART_Authenticate(uart(handle), private_exponent, d_length, modulus, n_length));
}

// The codes are taken as given and logged; this stand-in stamps nothing into the image.
uint32_t PLUGWICK_CALL USB_Download(USB_HANDLE handle, const USB_TRANSFER* transfer) {
  // Logged before the transfer starts, so the request is on record even if the download never
  // returns.
  log_line("download address=0x%08x length=%u code_flags=%u time_code=%g", static_cast<unsigned>(transfer->address),
           static_cast<unsigned>(transfer->length), static_cast<unsigned>(transfer->code_flags), transfer->time_code);
  const UART_TRANSFER t = uart_transfer(transfer);
  return logged("download", UART_Download(uart(handle), &t));
}

uint32_t PLUGWICK_CALL USB_Verify(USB_HANDLE handle, const USB_TRANSFER* transfer) {
  const UART_TRANSFER t = uart_transfer(transfer);
  return logged("verify", UART_Verify(uart(handle), &t));
}

uint32_t PLUGWICK_CALL USB_DisBoot(USB_HANDLE handle) { return logged("disboot", UART_DisBoot(uart(handle))); }

uint32_t PLUGWICK_CALL USB_Close(USB_HANDLE handle) { return logged("close", UART_Close(uart(handle))); }

PLUGWICK_API int PLUGWICK_CALL USB_GetFunList(const USB_FUN_LIST** out) {
  // Entries are positional and must follow the member order of USB_FUN_LIST. Static storage keeps
  // the returned address valid for as long as the library is loaded.
  static constexpr USB_FUN_LIST table{USB_Open,         USB_GetChipInfo, USB_ReadMemory, USB_Execute, USB_Authenticate,
                                      USB_Download,     USB_Verify,      USB_DisBoot,    USB_Close};
  *out = &table;
  return 0;
}

}  // extern "C"
