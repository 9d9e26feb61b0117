/*
 * Supplies the help text for a command code from a constant table. A caller passes the one-byte
 * code and gets back a view of the matching text, or an empty view if the table has no row for it.
 * Nothing is allocated or changed, so lookups need no setup and can run from several threads at
 * once.
 */
#include "command_help.h"

#include <utility>

#include "host_codes.h"

namespace fpctl {
namespace {

// Rows are found by their code and not by position, so they can be reordered freely as long as no
// code appears twice. A command without a row simply gets an empty description. Longer texts
// contain their own line break and six spaces of indent, which must be kept when a text is edited.
// Neighbouring literals without a comma between them join into one text, so the first piece needs
// its trailing space. Ranges such as 0-14 are only wording here; this table enforces none of them.
constexpr std::pair<uint8_t, std::string_view> kDescriptions[] = {
    {ENROLL, "enrol finger ID (0-14) with 4 placements; progress shows as the finger is placed"},
    {CONFIG_ENROLL, "enrol ID (0-14) with PLACEMENTS placements (0: 4) within SECONDS (0: no limit, up to 60)"},
    {SERACH, "match the next touch against the enrolled fingers; prints the id and score (alias: search)"},
    {CONFIG_MATCH, "match like SERACH with a time limit of SECONDS; SHOW_TIMEOUT 0 keeps the lock silent at "
                   "the limit"},
    {UPLOAD_IMAGE, "fetch an image of the sensor into FILE. KIND 1-6 selects the engine's image 2, 0, 1, 4, 5 or 6\n"
                   "      (what each holds is the engine's; the stand-in engine has none and answers "
                   "PS_UP_IMG_ERR)"},
    {DOWN_IMAGE, "send FILE to the lock as an image"},
    {Delete_ID, "delete finger ID"},
    {EMPTY_ID, "delete every enrolled finger"},
    {SET_SYS_PARA, "set a system parameter: baudrate V (line at V x 9600 bit/s), seclvl V, packlen V\n"
                   "      (0-3: 32, 64, 128 or 256 bytes per packet), or parameter NUMBER to VALUE"},
    {GET_SYS_PARA, "show the system parameters: version, index, address, packet size, baud rate, protocol"},
    {SET_PWD, "set the password to NEW_PASSWORD (32 bits, decimal or 0x hex) and turn the password gate on\n"
              "      for good (see the password gate above)"},
    {VFY_PWD, "verify the password (32 bits, decimal or 0x hex)"},
    {SET_ADDR, "give the lock the 32-bit device address NEW_ADDRESS (answered from the old one)"},
    {Delete_MULTI_ID, "delete COUNT fingers from FIRST on"},
    {GET_ID_NUM, "show how many fingers are enrolled"},
    {GET_ID_LIST, "list the enrolled ids (PAGE of the id bitmap, default 0)"},
    {INIT_SYSTEM, "run the factory test from the initialisation command"},
    {DEVICE_READY, "show the readiness flags and the count of bad blocks"},
    {HAND_SHAKE, "check that the lock answers (PS_OK)"},
    {INIT_SENSOR, "initialise the sensor"},
    {SWITCH_PROTOCOL, "switch to host protocol PROTOCOL (1-3); PERSIST 1 keeps it across restarts"},
    {RESET_SENSOR_CONFIG, "reset the sensor configuration"},
    {FACTORY_TEST_VFY, "verify the factory-test password"},
    {FACTORY_TEST, "run the factory test; its stages show as debug text"},
    {READ_BOARD_CFG, "show the board configuration field by field"},
    {WRITE_BOARD_CFG, "write the board configuration: a GROUP (0-2) and its bytes, or FIELD=VALUE pairs"},
    {DEBUG_PRINT_EN, "turn the lock's debug-print frames off (0) or on (1)"},
    {DEBUG_GET_PARA, "show the chip and flash identification"},
    {DEBUG_UPDATE, "restart the lock into its ROM boot loader for a firmware update (wired UART only)"},
    {DEBUG_ENROLL_AFTER_DOWNLOAD, "enrolment step on a downloaded image for ID (FINISH 1 ends it)"},
    {DEBUG_MATCH_AFTER_DOWNLOAD, "match a downloaded image; shows the result"},
    {DEBUG_RESET_TEMPLATE_STORAGE, "reset the template storage"},
    {DEBUG_READ_ALL_FLASH, "dump the lock's flash from 0x08025000 into FILE (raw binary; at most MAX_BYTES)"},
    {DEBUG_READ_BURN_CODE_TIME, "show the burn-time record"},
    {DEBUG_IS_FINGER_LEAVE, "ask whether the finger has left the key"},
    {DEBUG_CHECK_DETECT_MODE, "check the finger detection mode"},
    {DEBUG_DOWNLOAD_DATA, "send FILE to the lock as the data block NAME"},
    {DEBUG_RECEIVE_DATA, "receive data"},
    {DEBUG_STORE_DATA, "store the received data block as NAME"},
    {DEBUG_TEST_BUTTON1, "test button 1"},
    {DEBUG_TEST_BUTTON2, "test button 2"},
    {DEBUG_TEST_BUTTON3, "test button 3 (with debug printing on, reports its counter)"},
    {DEBUG_TEST_BUTTON4, "test button 4"},
    {DEBUG_UPDATE_PRE_MOVE1, "firmware update preparation, step 1"},
    {DEBUG_UPDATE_PRE_MOVE2, "firmware update preparation, step 2"},
};

}  // namespace

// The view points at a string literal, which lives as long as the program, so the caller may keep
// it without copying the text.
std::string_view command_description(uint8_t code) {
  // A plain scan from the top that stops at the first match: ENROLL is found at once, while an
  // unknown code is compared with every row.
  for (const auto& [c, text] : kDescriptions)
    if (c == code) return text;
  // No row has an empty text, so testing the result with empty() is enough to detect an unknown
  // code. The data pointer of this view is null, so it must not be handed to a function that
  // expects a C string.
  return {};
}

}  // namespace fpctl
