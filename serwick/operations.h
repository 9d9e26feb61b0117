// The thirteen operations of the table, in slot order. Internal: callers reach them only
// through UART_GetFunList.
#pragma once

#include "serwick.h"

extern "C" {
// *out is written only on success. When opening or the configure command fails, the record is
// freed and the caller's handle keeps its old value, so test the status first.
uint32_t SERWICK_CALL UART_Open(const UART_PORT_CONFIG* settings, UART_HANDLE* out);
uint32_t SERWICK_CALL UART_SetBaud(UART_HANDLE handle, uint32_t baud_rate);
uint32_t SERWICK_CALL UART_GetChipInfo(UART_HANDLE handle, uint8_t* out);
uint32_t SERWICK_CALL UART_DownloadKey(UART_HANDLE handle, const UART_KEY* current_key, const UART_KEY* new_key,
                                       const UART_KEY_INFO* info, const UART_KEY_CALLBACKS* callbacks);
uint32_t SERWICK_CALL UART_WriteHeader(UART_HANDLE handle, uint32_t unused, const UART_HEADER* header);
// The private exponent comes before the modulus here, while UART_KEY lists the modulus first; both
// are plain byte pointers, so the compiler accepts a swap.
uint32_t SERWICK_CALL UART_Authenticate(UART_HANDLE handle, const uint8_t* private_exponent,
                                        uint32_t private_exponent_length, const uint8_t* modulus,
                                        uint32_t modulus_length);
// Shares its signature with UART_Verify, UART_WriteMemory and UART_ReadMemory, so exchanging them
// in the positional table still compiles.
uint32_t SERWICK_CALL UART_Download(UART_HANDLE handle, const UART_TRANSFER* transfer);
uint32_t SERWICK_CALL UART_Verify(UART_HANDLE handle, const UART_TRANSFER* transfer);
uint32_t SERWICK_CALL UART_DisBoot(UART_HANDLE handle);
// Accepts null and returns 0 in every case.
uint32_t SERWICK_CALL UART_Close(UART_HANDLE handle);
uint32_t SERWICK_CALL UART_WriteMemory(UART_HANDLE handle, const UART_TRANSFER* transfer);
uint32_t SERWICK_CALL UART_ReadMemory(UART_HANDLE handle, const UART_TRANSFER* transfer);
uint32_t SERWICK_CALL UART_Execute(UART_HANDLE handle, uint32_t address, uint32_t unused_1, uint32_t unused_2);
}
