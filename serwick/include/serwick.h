// serwick: boot-loader download library for the VXM3310S over a serial line.
// The library exports one function, UART_GetFunList, which hands out a constant table of
// thirteen operations; callers reach the operations only through their slot in that table.
// Records below cross the library boundary, so field order and widths are fixed.
#ifndef SERWICK_H
#define SERWICK_H

#include <stdint.h>

// Every operation and callback uses the C calling convention (cdecl on 32-bit Windows), so the
// single export keeps its plain name "UART_GetFunList" in the DLL.
#if defined(_WIN32)
#define SERWICK_CALL __cdecl
#else
#define SERWICK_CALL
#endif

#if defined(SERWICK_BUILDING)
#if defined(_WIN32)
#define SERWICK_API __declspec(dllexport)
#else
#define SERWICK_API __attribute__((visibility("default")))
#endif
#else
#define SERWICK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Status codes of the table's operations (0 is success; 1 ... 0xFFFF are system error codes
// passed through, 1460 when a read received nothing in time, 8 when the handle record could not
// be allocated, 87 for a parameter outside the supported set).
#define UART_ERR_BAD_START 0xE0006001u      // response did not begin with 0x73
#define UART_ERR_BAD_LENGTH 0xE0006002u     // response carried another amount of data than expected
#define UART_ERR_BAD_WINDOW 0xE0006003u     // chip did not confirm the selected 64 KiB window
#define UART_ERR_NOT_CP_TESTED 0xE0006009u  // UART_DisBoot: the chip has not been through its CP test
#define UART_ERR_DEVICE 0xE0008000u         // plus the status byte the chip answered (0 ... 255)
// 0xFFFFFFFF: UART_Verify digest mismatch, or a failure of the signing routine.

// Opaque port handle: created by UART_Open, destroyed by UART_Close.
typedef struct UART_PORT_RECORD* UART_HANDLE;

// Port settings, filled by the caller and read by UART_Open only.
typedef struct UART_PORT_CONFIG {
  const char* port_name;  // as the system lists it ("COM3"); on Linux a device path
  uint32_t baud_rate;     // bit/s
  uint8_t parity;         // 0 none, 1 odd, 2 even
  uint8_t stop_bits;      // 1: one stop bit; any other value: two
  uint8_t data_bits;      // 6, 7 or 8
  uint8_t config_len;     // valid bytes in config; 0: no configure command at open
  uint8_t config[2];      // sent with the configure command right after opening
} UART_PORT_CONFIG;

typedef void(SERWICK_CALL* UART_MESSAGE_CALLBACK)(void* user, const char* text);  // GBK text
typedef void(SERWICK_CALL* UART_PROGRESS_CALLBACK)(void* user, int32_t percent);  // 0 ... 100

// Transfer descriptor of UART_Download, UART_Verify, UART_WriteMemory and UART_ReadMemory.
// The library works on a private copy; the caller's descriptor is never changed.
typedef struct UART_TRANSFER {
  uint32_t address;                    // chip address of the first byte
  uint8_t* data;                       // bytes to write, or where read bytes go (may be null for reads)
  uint32_t length;                     // number of bytes
  void* user;                          // first argument of both callbacks
  UART_MESSAGE_CALLBACK on_message;    // may be null
  UART_PROGRESS_CALLBACK on_progress;  // may be null
  uint32_t progress_base;              // working field of the library's copy; leave 0
  uint32_t progress_span;              // working field of the library's copy; leave 0
} UART_TRANSFER;

// Fields of the 512-byte header block sent by UART_WriteHeader.
typedef struct UART_HEADER {
  uint32_t word_0;
  uint32_t word_24;
  uint32_t words_32[8];
  uint32_t word_504;
  uint32_t word_508;
  const uint8_t* block_64;  // 256 bytes, or null for 0xFF
} UART_HEADER;

// One RSA key for UART_DownloadKey; both numbers big-endian, key_length bytes each (256).
typedef struct UART_KEY {
  uint32_t key_length;
  const uint8_t* modulus;
  const uint8_t* private_exponent;
} UART_KEY;

// Words UART_DownloadKey stores in the key block (little-endian at 492, 496, 504, 508).
typedef struct UART_KEY_INFO {
  uint32_t info_492;
  uint32_t info_496;
  uint32_t info_504;
  uint32_t info_508;
} UART_KEY_INFO;

typedef struct UART_KEY_CALLBACKS {
  void* user;
  UART_MESSAGE_CALLBACK on_message;
  UART_PROGRESS_CALLBACK on_progress;
} UART_KEY_CALLBACKS;

// The operation table, in slot order 0 ... 12. Every operation returns a 32-bit status.
typedef struct UART_FUN_LIST {
  uint32_t(SERWICK_CALL* UART_Open)(const UART_PORT_CONFIG* settings, UART_HANDLE* out);
  uint32_t(SERWICK_CALL* UART_SetBaud)(UART_HANDLE handle, uint32_t baud_rate);
  uint32_t(SERWICK_CALL* UART_GetChipInfo)(UART_HANDLE handle, uint8_t* out /* 37 bytes */);
  uint32_t(SERWICK_CALL* UART_DownloadKey)(UART_HANDLE handle, const UART_KEY* current_key,
                                           const UART_KEY* new_key, const UART_KEY_INFO* info,
                                           const UART_KEY_CALLBACKS* callbacks);
  uint32_t(SERWICK_CALL* UART_WriteHeader)(UART_HANDLE handle, uint32_t unused,
                                           const UART_HEADER* header);
  uint32_t(SERWICK_CALL* UART_Authenticate)(UART_HANDLE handle, const uint8_t* private_exponent,
                                            uint32_t private_exponent_length,
                                            const uint8_t* modulus, uint32_t modulus_length);
  uint32_t(SERWICK_CALL* UART_Download)(UART_HANDLE handle, const UART_TRANSFER* transfer);
  uint32_t(SERWICK_CALL* UART_Verify)(UART_HANDLE handle, const UART_TRANSFER* transfer);
  uint32_t(SERWICK_CALL* UART_DisBoot)(UART_HANDLE handle);
  uint32_t(SERWICK_CALL* UART_Close)(UART_HANDLE handle);
  uint32_t(SERWICK_CALL* UART_WriteMemory)(UART_HANDLE handle, const UART_TRANSFER* transfer);
  uint32_t(SERWICK_CALL* UART_ReadMemory)(UART_HANDLE handle, const UART_TRANSFER* transfer);
  uint32_t(SERWICK_CALL* UART_Execute)(UART_HANDLE handle, uint32_t address, uint32_t unused_1,
                                       uint32_t unused_2);
} UART_FUN_LIST;

// Stores the address of the library's constant table in *out and returns 0. The table is
// owned by the library and never freed by the caller.
SERWICK_API int SERWICK_CALL UART_GetFunList(const UART_FUN_LIST** out);

// Type of the export, for callers that look it up at run time (dlsym / GetProcAddress).
typedef int(SERWICK_CALL* UART_GET_FUN_LIST)(const UART_FUN_LIST** out);

#ifdef __cplusplus
}
#endif

#endif  // SERWICK_H
