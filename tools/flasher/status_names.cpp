/*
 * Turns a numeric status into fixed-width hex and into a name. The name lookup goes from exact
 * codes to ranges, and the order of its tests decides the answer where they overlap.
 */
#include "status_names.h"

#include <cstdio>
#include <cstring>
#include <string_view>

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
    {1460, "ERROR_TIMEOUT"},
    {UART_ERR_BAD_START, "UART_ERR_BAD_START"},
    {UART_ERR_BAD_LENGTH, "UART_ERR_BAD_LENGTH"},
    {UART_ERR_BAD_WINDOW, "UART_ERR_BAD_WINDOW"},
    {UART_ERR_NOT_CP_TESTED, "UART_ERR_NOT_CP_TESTED"},
};

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kSigningFloor = 0xFFFF0000u;

}  // namespace

std::string status_hex(uint32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", status);
  return text;
}

// Exact names win over ranges: 5 gives ERROR_ACCESS_DENIED, while 6 is not in the table and falls
// through to SYSTEM_ERROR.
std::string status_name(uint32_t status, const char* step) {
  for (const auto& n : kNames)
    if (n.code == status) return std::string(n.name);
  if (status >= UART_ERR_DEVICE && status <= UART_ERR_DEVICE + 0xFFu) {
    char text[32];
    // The offset from the base is the chip's status byte, so base + 0x1f prints as
    // UART_ERR_DEVICE(0x1f).
    std::snprintf(text, sizeof text, "UART_ERR_DEVICE(0x%02x)", status - UART_ERR_DEVICE);
    return text;
  }
  // Must come before the signing range, which also contains all ones.
  if (status == kAllOnes && std::strcmp(step, "verify") == 0) return "DIGEST_MISMATCH";
  // Elsewhere all ones, and the other negative results of the RSA operation, come from signing.
  if (status >= kSigningFloor) return "SIGNING_FAILED";
  if (status <= 0xFFFFu) return "SYSTEM_ERROR";
  return "UNKNOWN";
}

}  // namespace flasher
