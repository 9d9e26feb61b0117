#include <gtest/gtest.h>

#include "serwick.h"
#include "status_names.h"

namespace {

TEST(StatusNames, LibraryAndSystemCodes) {
  struct Case {
    uint32_t status;
    const char* step;
    const char* name;
  };
  const Case cases[] = {
      {0, "open", "OK"},
      {1460, "download", "ERROR_TIMEOUT"},
      {2, "open", "ERROR_FILE_NOT_FOUND"},
      {UART_ERR_BAD_LENGTH, "download", "UART_ERR_BAD_LENGTH"},
      {UART_ERR_NOT_CP_TESTED, "disboot", "UART_ERR_NOT_CP_TESTED"},
      {UART_ERR_DEVICE + 0x05, "auth", "UART_ERR_DEVICE(0x05)"},
      {UART_ERR_DEVICE + 0xFF, "auth", "UART_ERR_DEVICE(0xff)"},
      {0xFFFFFFFFu, "verify", "DIGEST_MISMATCH"},
      {0xFFFFFFFFu, "auth", "SIGNING_FAILED"},
      {0xFFFFFFFEu, "auth", "SIGNING_FAILED"},
      {31, "open", "SYSTEM_ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(flasher::status_name(c.status, c.step), c.name) << c.status;
  EXPECT_EQ(flasher::status_hex(UART_ERR_DEVICE + 0x05), "0xe0008005");
}

}  // namespace
