/*
 * Translates between the protocol's numeric codes and their names with two constant tables, each
 * searched from the top. Lookups by code compare numbers and fall back to hex text or an empty
 * name, while the lookup by name compares spellings after folding both sides. Nothing here keeps
 * state, and the views handed out point at string literals, so they stay valid for the whole run.
 */
#include "protocol_names.h"

#include <cctype>
#include <cstdio>

namespace fpctl {
namespace {

// One table row. The name views a string literal, so rows own no memory and the tables can be
// constexpr.
struct Named {
  uint8_t code;
  std::string_view name;
};

// The codes have gaps: 0x02, for one, has no row, so status_name() gives "PS_UNKNOWN_0x02" for it.
// Keep each code to one row, because the first match wins.
constexpr Named kStatuses[] = {
    {0x00, "PS_OK"},
    {0x01, "PS_COMM_ERR"},
    {0x03, "PS_GET_IMG_ERR"},
    {0x06, "PS_GEN_CHAR_ERR"},
    {0x09, "PS_NOT_SEARCHED"},
    {0x0b, "PS_ADDRESS_OVER"},
    {0x0d, "PS_UP_CHAR_ERR"},
    {0x0e, "PS_RECV_ERR"},
    {0x0f, "PS_UP_IMG_ERR"},
    {0x10, "PS_DEL_TEMP_ERR"},
    {0x11, "PS_CLEAR_TEMP_ERR"},
    {0x13, "PS_INVALID_PASSWORD"},
    {0x1a, "PS_INVALID_REG"},
    {0x1e, "PS_ENROLL_ERR"},
    {0x20, "PS_DEVICE_ADDR_ERR"},
    {0x21, "PS_MUST_VERIFY_PWD"},
    {0x22, "PS_PARAM_ERROR"},
    {0x23, "PS_END_UPLOAD"},
    {0x24, "PS_ID_ALREADY_EXIST"},
    {0x25, "PS_NO_ERROR"},
    {0x26, "PS_TIMEOUT"},
    {0x27, "PS_DOWN_IMG_ERR"},
    {0x28, "PS_COMMAND_ERR"},
    {0x29, "PS_PID_ERR"},
    {0x30, "PS_ENROLL_TIMES_WRONG"},
    {0x31, "PS_UPDATE_FAIL"},
    {0x32, "PS_SWITCH_PROTOCOL_FAIL"},
    {0x33, "PS_RESPONSE"},
    {0x34, "PS_GET_IMG_OK"},
    {0x35, "PS_INITSEBSOR_ERR"},
    {0x36, "PS_INITSYSTEM_ERR"},
    {0x37, "PS_CLEAR_BADBLOCKS_ERR"},
    {0x38, "PS_FINGER_EXIST"},
    {0x39, "PS_DETECT_MODE_FAIL"},
    {0x3a, "PS_RECEIVEDATA_FAIL"},
    {0x3b, "PS_STOREDATA_FAIL"},
    {0x3c, "PS_ID_INEXIST"},
    {0x3d, "PS_FRAME_LENGTH_ERR"},
    {0x3e, "PS_FRAME_HEAD_ERR"},
};

// The names are printed exactly as spelled here, including SERACH and the mixed case of Delete_ID.
// If two rows shared a code, or folded to the same name, the upper one would hide the lower.
constexpr Named kCommands[] = {
    {ENROLL, "ENROLL"},
    {0x02, "GEN_CHAR"},
    {0x03, "BUFFERID_MATCH"},
    {SERACH, "SERACH"},
    {0x07, "LOADCHAR"},
    {0x08, "UPCHAR"},
    {0x09, "DOWNCHAR"},
    {UPLOAD_IMAGE, "UPLOAD_IMAGE"},
    {DOWN_IMAGE, "DOWN_IMAGE"},
    {Delete_ID, "Delete_ID"},
    {EMPTY_ID, "EMPTY_ID"},
    {SET_SYS_PARA, "SET_SYS_PARA"},
    {GET_SYS_PARA, "GET_SYS_PARA"},
    {SET_PWD, "SET_PWD"},
    {VFY_PWD, "VFY_PWD"},
    {0x14, "GET_RANDOM"},
    {SET_ADDR, "SET_ADDR"},
    {Delete_MULTI_ID, "Delete_MULTI_ID"},
    {GET_ID_NUM, "GET_ID_NUM"},
    {GET_ID_LIST, "GET_ID_LIST"},
    {INIT_SYSTEM, "INIT_SYSTEM"},
    {DEVICE_READY, "DEVICE_READY"},
    {HAND_SHAKE, "HAND_SHAKE"},
    {CONFIG_ENROLL, "CONFIG_ENROLL"},
    {CONFIG_MATCH, "CONFIG_MATCH"},
    {INIT_SENSOR, "INIT_SENSOR"},
    {SWITCH_PROTOCOL, "SWITCH_PROTOCOL"},
    {RESET_SENSOR_CONFIG, "RESET_SENSOR_CONFIG"},
    {FACTORY_TEST_VFY, "FACTORY_TEST_VFY"},
    {FACTORY_TEST, "FACTORY_TEST"},
    {READ_BOARD_CFG, "READ_BOARD_CFG"},
    {WRITE_BOARD_CFG, "WRITE_BOARD_CFG"},
    {DEBUG_PRINT_EN, "DEBUG_PRINT_EN"},
    {0x41, "DEBUG_PRINT_MODE"},
    {DEBUG_GET_PARA, "DEBUG_GET_PARA"},
    {DEBUG_UPLOAD, "DEBUG_UPLOAD"},
    {DEBUG_UPDATE, "DEBUG_UPDATE"},
    {DEBUG_ENROLL_AFTER_DOWNLOAD, "DEBUG_ENROLL_AFTER_DOWNLOAD"},
    {DEBUG_MATCH_AFTER_DOWNLOAD, "DEBUG_MATCH_AFTER_DOWNLOAD"},
    {DEBUG_RESET_TEMPLATE_STORAGE, "DEBUG_RESET_TEMPLATE_STORAGE"},
    {DEBUG_READ_ALL_FLASH, "DEBUG_READ_ALL_FLASH"},
    {DEBUG_READ_BURN_CODE_TIME, "DEBUG_READ_BURN_CODE_TIME"},
    {DEBUG_IS_FINGER_LEAVE, "DEBUG_IS_FINGER_LEAVE"},
    {DEBUG_CHECK_DETECT_MODE, "DEBUG_CHECK_DETECT_MODE"},
    {DEBUG_DOWNLOAD_DATA, "DEBUG_DOWNLOAD_DATA"},
    {DEBUG_RECEIVE_DATA, "DEBUG_RECEIVE_DATA"},
    {DEBUG_STORE_DATA, "DEBUG_STORE_DATA"},
    {DEBUG_TEST_BUTTON1, "DEBUG_TEST_BUTTON1"},
    {DEBUG_TEST_BUTTON2, "DEBUG_TEST_BUTTON2"},
    {DEBUG_TEST_BUTTON3, "DEBUG_TEST_BUTTON3"},
    {DEBUG_TEST_BUTTON4, "DEBUG_TEST_BUTTON4"},
    {DEBUG_UPDATE_PRE_MOVE1, "DEBUG_UPDATE_PRE_MOVE1"},
    {DEBUG_UPDATE_PRE_MOVE2, "DEBUG_UPDATE_PRE_MOVE2"},
};

// Reduces a name to lower case without '-' and '_', so "Delete_MULTI-ID" becomes "deletemultiid".
// Other characters stay, so "hand shake" with a space matches nothing. The cast to unsigned char
// is needed because tolower() is undefined for negative values other than EOF.
std::string folded(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '-' && c != '_') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

}  // namespace

std::string status_name(uint8_t status) {
  for (const auto& s : kStatuses)
    if (s.code == status) return std::string(s.name);
  // The longest text is 15 characters plus the terminator, since a uint8_t prints as exactly two
  // hex digits.
  char text[24];
  std::snprintf(text, sizeof text, "PS_UNKNOWN_0x%02x", status);
  return text;
}

// An unknown status shows its code twice: 0x5c gives "PS_UNKNOWN_0x5c (0x5c)".
std::string status_text(uint8_t status) {
  char code[12];
  std::snprintf(code, sizeof code, " (0x%02x)", status);
  return status_name(status) + code;
}

std::string_view command_name(uint8_t code) {
  for (const auto& c : kCommands)
    if (c.code == code) return c.name;
  // The empty view is the sign for "no name" that command_label() tests for.
  return {};
}

// Works on names only: "0x23" is compared as a spelling and finds no row. An empty name, or one
// made only of dashes and underscores, folds to nothing and gives nullopt.
std::optional<uint8_t> command_by_name(std::string_view name) {
  // "search" is what people type for the protocol's SERACH.
  const std::string want = folded(name) == "search" ? "serach" : folded(name);
  // Table names are folded as well, so their own capitals and underscores do not matter:
  // "delete-id" finds Delete_ID.
  for (const auto& c : kCommands)
    if (folded(c.name) == want) return c.code;
  return std::nullopt;
}

std::string command_label(uint8_t code) {
  auto n = command_name(code);
  if (!n.empty()) return std::string(n);
  char t[8];
  std::snprintf(t, sizeof t, "0x%02x", code);
  return t;
}

}  // namespace fpctl
