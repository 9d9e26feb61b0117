// The exported operation table and the two operations that create and destroy a port handle.
#include <cstdlib>

#include "bootloader.h"
#include "operations.h"

using namespace serwick;

namespace {

constexpr UART_FUN_LIST fun_list{
    UART_Open,     UART_SetBaud, UART_GetChipInfo, UART_DownloadKey, UART_WriteHeader,
    UART_Authenticate, UART_Download, UART_Verify, UART_DisBoot,    UART_Close,
    UART_WriteMemory,  UART_ReadMemory, UART_Execute,
};

}  // namespace

extern "C" {

SERWICK_API int SERWICK_CALL UART_GetFunList(const UART_FUN_LIST** out) {
  *out = &fun_list;
  return 0;
}

uint32_t SERWICK_CALL UART_Open(const UART_PORT_CONFIG* settings, UART_HANDLE* out) {
  // Zeroed, as the frame buffers are part of the record.
  auto* record = static_cast<UART_PORT_RECORD*>(std::calloc(1, sizeof(UART_PORT_RECORD)));
  if (record == nullptr) return ERROR_CODE_NOT_ENOUGH_MEMORY;
  const serial_line line{settings->baud_rate, settings->parity, settings->stop_bits, settings->data_bits};
  uint32_t status = serial_open(settings->port_name, line, &record->port);
  if (status == 0 && settings->config_len != 0) {
    status = configure(record, settings->config, settings->config_len);
    if (status != 0) serial_close(record->port);
  }
  if (status != 0) {
    std::free(record);
    return status;
  }
  *out = record;
  return 0;
}

uint32_t SERWICK_CALL UART_Close(UART_HANDLE handle) {
  if (handle != nullptr) {
    serial_close(handle->port);
    std::free(handle);
  }
  return 0;
}

}  // extern "C"
