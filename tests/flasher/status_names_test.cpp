/*
 * Checks how a status number turns into text: a symbolic name, a hex form and a sentence about the
 * cause. One number can read differently by situation, so the name is looked up with the step that
 * was running and the meaning with a whole StatusContext. Both tests walk a table of such pairs,
 * with no chip or port involved.
 */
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
  // Equal numbers are told apart by step: 0xFFFFFFFF is DIGEST_MISMATCH in verify but
  // SIGNING_FAILED in auth. A device status keeps its low byte in the name, as two lower-case hex
  // digits.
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

// The wording is matched by substring, so a message may be rephrased around the part expected
// here. The bare and download contexts differ only in their second field, and that alone turns
// device status 0x05 from "denied" into "needs authentication". The address range in the text is
// inclusive: 0x08000000 plus 0x100 bytes ends at 0x080000ff.
TEST(StatusNames, MeaningsNameTheCause) {
  flasher::StatusContext download{"download", true, 0x08000000u, 0x100, 0};
  flasher::StatusContext bare{"download", false, 0x08000000u, 0x100, 0};
  flasher::StatusContext auth{"auth", true, 0, 0, 0};
  flasher::StatusContext verify{"verify", true, 0, 0, 0};
  struct Case {
    uint32_t status;
    const flasher::StatusContext* context;
    const char* has;
  };
  const Case cases[] = {
      {UART_ERR_DEVICE + 0x05, &bare, "needs authentication first (give --key)"},
      {UART_ERR_DEVICE + 0x05, &auth, "the key does not match"},
      {UART_ERR_DEVICE + 0x05, &download, "the chip denied the command"},
      {UART_ERR_DEVICE + 0x03, &download, "0x08000000-0x080000ff is outside its flash and RAM"},
      {UART_ERR_DEVICE + 0x01, &download, "does not know the command"},
      {UART_ERR_DEVICE + 0x06, &download, "faulted"},
      {UART_ERR_DEVICE + 0x42, &download, "status byte 0x42"},
      {UART_ERR_BAD_WINDOW, &download, "address window"},
      {UART_ERR_BAD_LENGTH, &download, "cut short"},
      {1117, &download, "hung up"},
      {1460, &download, "no answer from the chip in time"},
      {0xFFFFFFFFu, &verify, "differs"},
  };
  for (const auto& c : cases) {
    std::string meaning = flasher::status_meaning(c.status, *c.context);
    EXPECT_NE(meaning.find(c.has), std::string::npos) << flasher::status_hex(c.status) << ": " << meaning;
  }
  EXPECT_EQ(flasher::status_meaning(0, download), "");
}

}  // namespace
