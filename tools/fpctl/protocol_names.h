// Command and status codes of the lock's host protocol, with their names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fpctl {

enum Command : uint8_t {
  ENROLL = 0x01,
  SERACH = 0x04,
  UPLOAD_IMAGE = 0x0a,
  DOWN_IMAGE = 0x0b,
  Delete_ID = 0x0c,
  EMPTY_ID = 0x0d,
  SET_SYS_PARA = 0x0e,
  GET_SYS_PARA = 0x0f,
  SET_PWD = 0x12,
  VFY_PWD = 0x13,
  SET_ADDR = 0x15,
  Delete_MULTI_ID = 0x1c,
  GET_ID_NUM = 0x1d,
  GET_ID_LIST = 0x1f,
  INIT_SYSTEM = 0x21,
  DEVICE_READY = 0x22,
  HAND_SHAKE = 0x23,
  CONFIG_ENROLL = 0x24,
  CONFIG_MATCH = 0x25,
  INIT_SENSOR = 0x26,
  SWITCH_PROTOCOL = 0x27,
  RESET_SENSOR_CONFIG = 0x28,
  FACTORY_TEST_VFY = 0x35,
  FACTORY_TEST = 0x36,
  READ_BOARD_CFG = 0x37,
  WRITE_BOARD_CFG = 0x38,
  DEBUG_PRINT_EN = 0x40,
  DEBUG_GET_PARA = 0x42,
  DEBUG_UPLOAD = 0x43,
  DEBUG_UPDATE = 0x44,
  DEBUG_ENROLL_AFTER_DOWNLOAD = 0x45,
  DEBUG_MATCH_AFTER_DOWNLOAD = 0x46,
  DEBUG_RESET_TEMPLATE_STORAGE = 0x47,
  DEBUG_READ_ALL_FLASH = 0x48,
  DEBUG_READ_BURN_CODE_TIME = 0x49,
  DEBUG_IS_FINGER_LEAVE = 0x50,
  DEBUG_CHECK_DETECT_MODE = 0x51,
  DEBUG_DOWNLOAD_DATA = 0x52,
  DEBUG_RECEIVE_DATA = 0x53,
  DEBUG_STORE_DATA = 0x54,
  DEBUG_TEST_BUTTON1 = 0x55,
  DEBUG_TEST_BUTTON2 = 0x56,
  DEBUG_TEST_BUTTON3 = 0x57,
  DEBUG_TEST_BUTTON4 = 0x58,
  DEBUG_UPDATE_PRE_MOVE1 = 0x59,
  DEBUG_UPDATE_PRE_MOVE2 = 0x5a,
};

enum Status : uint8_t {
  PS_OK = 0x00,
  PS_COMM_ERR = 0x01,
  PS_UP_CHAR_ERR = 0x0d,
  PS_UP_IMG_ERR = 0x0f,
  PS_MUST_VERIFY_PWD = 0x21,
  PS_NO_ERROR = 0x25,
  PS_END_UPLOAD = 0x23,
  PS_RESPONSE = 0x33,
};

// "PS_OK", "PS_MUST_VERIFY_PWD", ...; "PS_UNKNOWN_0x5c" for a code the protocol does not define.
std::string status_name(uint8_t status);
// "PS_MUST_VERIFY_PWD (0x21)".
std::string status_text(uint8_t status);

// The protocol's name of a command code ("HAND_SHAKE"), empty when it has none.
std::string_view command_name(uint8_t code);
// A command code by name, in any case, with '-' and '_' ignored: "hand-shake", "handshake" and
// "HAND_SHAKE" all name 0x23.
std::optional<uint8_t> command_by_name(std::string_view name);

}  // namespace fpctl
