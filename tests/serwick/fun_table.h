// The library's operation table, fetched as a tool fetches it: through the one export.
#pragma once

#include "serwick.h"

namespace serwick_test {

inline const UART_FUN_LIST& table() {
  const UART_FUN_LIST* list = nullptr;
  UART_GetFunList(&list);
  return *list;
}

}  // namespace serwick_test
