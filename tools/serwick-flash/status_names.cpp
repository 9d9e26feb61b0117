/*
 * Translates a job's 32-bit status into a fixed name, a hex form and a sentence for the user. One
 * number space holds system codes, the library's own errors, chip status bytes added to
 * UART_ERR_DEVICE, and negative signing results seen as large unsigned values. The step matters as
 * well, since the same value can mean different things in different steps.
 */
#include "status_names.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "boot_status.h"
#include "serwick.h"

namespace flasher {
namespace {

struct NamedStatus {
  uint32_t code;
  std::string_view name;
};

constexpr NamedStatus kNames[] = {
    {0, "OK"},
    {2, "ERROR_FILE_NOT_FOUND"},
    {5, "ERROR_ACCESS_DENIED"},
    {8, "ERROR_NOT_ENOUGH_MEMORY"},
    {87, "ERROR_INVALID_PARAMETER"},
    {1117, "ERROR_IO_DEVICE"},
    {1460, "ERROR_TIMEOUT"},
    {UART_ERR_BAD_START, "UART_ERR_BAD_START"},
    {UART_ERR_BAD_LENGTH, "UART_ERR_BAD_LENGTH"},
    {UART_ERR_BAD_WINDOW, "UART_ERR_BAD_WINDOW"},
    {UART_ERR_NOT_CP_TESTED, "UART_ERR_NOT_CP_TESTED"},
};

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
// Read as signed 32-bit numbers, the values from here up are -65536 to -1.
constexpr uint32_t kSigningFloor = 0xFFFF0000u;

std::string chip_status_meaning(uint8_t byte, const StatusContext& c) {
  using namespace bootsim;
  char range[96];
  // The end is inclusive: address 0x08000000 with length 0x100 prints 0x08000000-0x080000ff. A
  // length of 0 prints the start twice instead of wrapping below it.
  std::snprintf(range, sizeof range, "0x%08x-0x%08x", c.address, c.address + (c.length ? c.length - 1 : 0));
  const bool in_auth = std::strcmp(c.step, "auth") == 0 || std::strcmp(c.step, "key-download") == 0;
  switch (byte) {
    case BL_STATUS_UNKNOWN_COMMAND: return "the chip does not know the command";
    case BL_STATUS_BAD_LENGTH: return "the chip refused the request's length";
    case BL_STATUS_BAD_ADDRESS:
      return std::string("the chip refused the address: ") + range + " is outside its flash and RAM" +
             (std::strcmp(c.step, "download") == 0 ? " (or not flash, for an erase)" : "");
    case BL_STATUS_BAD_PARAMETER: return "the chip refused a parameter of the command";
    case BL_STATUS_DENIED:
      // The order matters: while authenticating, a denial concerns the key itself, so this test
      // comes before the one that suggests giving a key.
      if (in_auth) return "the chip denied the authentication: the key does not match the chip's key";
      if (!c.had_key) return "the chip denied the command: it needs authentication first (give --key)";
      return "the chip denied the command";
    case BL_STATUS_RUN_FAILED: return "the code the chip ran faulted or did not return";
    case BL_STATUS_NO_RANDOM: return "the chip could not draw a challenge";
    default: break;
  }
  char text[64];
  std::snprintf(text, sizeof text, "the chip answered status byte 0x%02x", byte);
  return text;
}

}  // namespace

std::string status_meaning(uint32_t status, const StatusContext& c) {
  switch (status) {
    case 0: return "";
    case 2: return "no such port";
    case 5: return "the port is in use or not accessible";
    case 1117: return "the line hung up: the chip or its cable went away";
    case 1460:
      // A positive value means the user set a limit; otherwise the deadline was the library's.
      if (c.timeout_s > 0) {
        char text[96];
        std::snprintf(text, sizeof text, "no answer from the chip within --timeout %g s", c.timeout_s);
        return text;
      }
      return "no answer from the chip in time (the library's deadline)";
    case UART_ERR_BAD_START: return "the answer did not start as a boot-loader answer (noise, wrong speed or no chip)";
    case UART_ERR_BAD_LENGTH: return "the answer was cut short or carried the wrong amount of data";
    case UART_ERR_BAD_WINDOW: return "the chip did not confirm the address window";
    case UART_ERR_NOT_CP_TESTED: return "DisBoot failed: the chip has not been through its CP test; it stays in its boot loader";
    default: break;
  }
  // Subtracting the base recovers the chip's byte, so UART_ERR_DEVICE + 0x05 is passed on as 0x05.
  if (status >= UART_ERR_DEVICE && status <= UART_ERR_DEVICE + 0xFFu)
    return chip_status_meaning(static_cast<uint8_t>(status - UART_ERR_DEVICE), c);
  // The remaining cases go by name, which leaves the step-dependent choice between a digest
  // mismatch and a signing failure to status_name alone.
  const std::string name = status_name(status, c.step);
  if (name == "DIGEST_MISMATCH") return "the chip's flash differs from the image";
  if (name == "SIGNING_FAILED") return "signing the chip's challenge with the key failed";
  if (name == "ERROR_NOT_ENOUGH_MEMORY") return "out of memory";
  if (name == "ERROR_INVALID_PARAMETER") return "a parameter outside what the library supports";
  return "system error " + std::to_string(status);
}

std::string status_hex(uint32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", status);
  return text;
}

std::string status_name(uint32_t status, const char* step) {
  // Exact codes are looked up first, so a listed code keeps its own name even if it also falls in
  // one of the ranges below.
  for (const auto& n : kNames)
    if (n.code == status) return std::string(n.name);
  if (status >= UART_ERR_DEVICE && status <= UART_ERR_DEVICE + 0xFFu) {
    char text[32];
    std::snprintf(text, sizeof text, "UART_ERR_DEVICE(0x%02x)", status - UART_ERR_DEVICE);
    return text;
  }
  // Must come before the signing range, which also contains all ones: 0xFFFFFFFF is
  // DIGEST_MISMATCH in verify but SIGNING_FAILED in auth.
  if (status == kAllOnes && std::strcmp(step, "verify") == 0) return "DIGEST_MISMATCH";
  // Elsewhere all ones, and the other negative results of the RSA operation, come from signing.
  if (status >= kSigningFloor) return "SIGNING_FAILED";
  // Unlisted values that fit in 16 bits count as system codes, so 31 gives SYSTEM_ERROR; what lies
  // between these and the signing range is UNKNOWN.
  if (status <= 0xFFFFu) return "SYSTEM_ERROR";
  return "UNKNOWN";
}

}  // namespace flasher
