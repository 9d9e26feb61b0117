// plugwick: the USB download library the dialog tool binds for its USB page. This system only
// has a stand-in for it (sim/plugwick); the table below is what the tool calls by position.
// Records cross the library boundary, so field order and widths are fixed.
#ifndef PLUGWICK_H
#define PLUGWICK_H

#include <stdint.h>

#if defined(_WIN32)
#define PLUGWICK_CALL __cdecl
#else
#define PLUGWICK_CALL
#endif

#if defined(PLUGWICK_BUILDING) && defined(_WIN32)
#define PLUGWICK_API __declspec(dllexport)
#else
#define PLUGWICK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Status codes besides 0 and the system error codes passed through (2: no chip behind the
// device path). 0xE0006009 and 0xE0008000 + s keep the meaning they have in serwick.
#define USB_ERR_NOT_CP_TESTED 0xE0006009u

#define USB_CODE_TIME 0x1u    // code_flags: time_code is set
#define USB_CODE_NUMBER 0x2u  // code_flags: the number code is enabled

typedef struct USB_DEVICE_RECORD* USB_HANDLE;

typedef void(PLUGWICK_CALL* USB_MESSAGE_CALLBACK)(void* user, const char* text);  // GBK text
typedef void(PLUGWICK_CALL* USB_PROGRESS_CALLBACK)(void* user, int32_t percent);  // 0 ... 100

// Download descriptor of positions 2, 5 and 6; the library never changes it.
typedef struct USB_TRANSFER {
  uint32_t address;
  uint8_t* data;
  uint32_t length;
  uint32_t code_flags;  // USB_CODE_TIME | USB_CODE_NUMBER
  double time_code;
  void* user;  // first argument of both callbacks
  USB_MESSAGE_CALLBACK on_message;
  USB_PROGRESS_CALLBACK on_progress;
  uint32_t reserved;  // 0
} USB_TRANSFER;

// The table, in position order 0 ... 8. Every entry returns a 32-bit status, 0 for success.
typedef struct USB_FUN_LIST {
  uint32_t(PLUGWICK_CALL* USB_Open)(const char* device_path, USB_HANDLE* out);                // 0
  uint32_t(PLUGWICK_CALL* USB_GetChipInfo)(USB_HANDLE handle, uint8_t* out /* 37 bytes */);   // 1
  uint32_t(PLUGWICK_CALL* USB_ReadMemory)(USB_HANDLE handle, const USB_TRANSFER* transfer);   // 2
  uint32_t(PLUGWICK_CALL* USB_Execute)(USB_HANDLE handle, uint32_t address);                 // 3
  uint32_t(PLUGWICK_CALL* USB_Authenticate)(USB_HANDLE handle, const uint8_t* private_exponent,
                                            uint32_t private_exponent_length, const uint8_t* modulus,
                                            uint32_t modulus_length);                          // 4
  uint32_t(PLUGWICK_CALL* USB_Download)(USB_HANDLE handle, const USB_TRANSFER* transfer);     // 5
  uint32_t(PLUGWICK_CALL* USB_Verify)(USB_HANDLE handle, const USB_TRANSFER* transfer);       // 6
  uint32_t(PLUGWICK_CALL* USB_DisBoot)(USB_HANDLE handle);                                    // 7
  uint32_t(PLUGWICK_CALL* USB_Close)(USB_HANDLE handle);                                      // 8
} USB_FUN_LIST;

// Stores the address of the library's constant table in *out and returns 0.
PLUGWICK_API int PLUGWICK_CALL USB_GetFunList(const USB_FUN_LIST** out);

#ifdef __cplusplus
}
#endif

#endif  // PLUGWICK_H
