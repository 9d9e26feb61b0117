// The binding's side of the call contract, against a library that records every call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "binlib.h"
#include "board.h"
#include "engine_services.h"
#include "flash_map.h"
#include "platform.h"
#include "qvfp.h"

namespace {

// Runs the qvfp binding against fake library functions placed in the board's engine table. Each
// fake appends what it was handed to g_calls, so a test makes its binding calls and then reads
// back the order, command bytes and buffers. Results flow the other way through g_answer and
// g_init_result, which the fixture resets before each test and a test sets before the call they
// are to influence. The tests of the host services skip the fakes and look at the service table or
// call the flash functions directly.
struct Call {
  int entry;
  int cmd;  // binlib_api only
  std::vector<uint8_t> data;  // the buffer as handed over
  uint32_t length;
};

// The recording library: answers of binlib_api come from `answer`, which may fill the buffer.
std::vector<Call> g_calls;
// While this is empty every command answers 0, the success code.
std::function<uint8_t(uint8_t cmd, uint8_t* buf, uint32_t len)> g_answer;
int g_init_result = 0;
uint32_t g_markers[2];
const bin_funcs_t* g_host;

extern "C" int fake_init(const bin_funcs_t* host) {
  g_host = host;
  g_calls.push_back({BINLIB_ENTRY_INIT, 0, {}, 0});
  return g_init_result;
}
extern "C" uint8_t fake_api(uint8_t cmd, uint8_t* buf, uint32_t len) {
  // Copies the buffer before the answer runs, since the answer may overwrite it; a null buffer is
  // stored as empty data with its length kept.
  g_calls.push_back({BINLIB_ENTRY_API, cmd, buf ? std::vector<uint8_t>(buf, buf + len) : std::vector<uint8_t>{}, len});
  return g_answer ? g_answer(cmd, buf, len) : 0;
}
extern "C" void fake_dbg(uint8_t on) { g_calls.push_back({BINLIB_ENTRY_DBG_EN, 0, {on}, 1}); }
extern "C" int fake_set_buf(uint32_t* buf, uint32_t len) {
  // Keeps the first two words as they stand at the call, to prove they were written before the
  // handover.
  std::memcpy(g_markers, buf, sizeof g_markers);
  g_calls.push_back({BINLIB_ENTRY_INIT_BUFFER, 0, {}, len});
  return 0;
}
extern "C" void fake_sections(void) { g_calls.push_back({BINLIB_ENTRY_INIT_SECTIONS, 0, {}, 0}); }

std::vector<int> commands() {
  std::vector<int> v;
  for (const Call& c : g_calls)
    if (c.entry == BINLIB_ENTRY_API) v.push_back(c.cmd);
  return v;
}

class Contract : public ::testing::Test {
 protected:
  sim::Board board{sim::BoardOptions{}};
  void SetUp() override {
    ASSERT_TRUE(board.power_on());
    // The slots go by position, and one is left at the erased value. qvfp_init is not run here, so
    // each test's call list holds only the calls it causes itself.
    board.set_engine_table({0, reinterpret_cast<uintptr_t>(&fake_init), reinterpret_cast<uintptr_t>(&fake_api),
                            BINLIB_ERASED_ENTRY, reinterpret_cast<uintptr_t>(&fake_dbg),
                            reinterpret_cast<uintptr_t>(&fake_set_buf), reinterpret_cast<uintptr_t>(&fake_sections)});
    g_calls.clear();
    // An answer from the previous test may hold references to its dead locals.
    g_answer = nullptr;
    g_init_result = 0;
  }
  std::vector<std::string> logs() {
    std::vector<std::string> v;
    for (const auto& l : board.trace().lines())
      if (l.find(" log ") != std::string::npos) v.push_back(l.substr(l.find(" log ") + 5));
    return v;
  }
};

TEST_F(Contract, StartUpHandsOverTheBufferWithMarkersThenTheServices) {
  // Only the low byte survives: 0x1F3 becomes 0xF3, still non-zero and so still a failure.
  g_init_result = 0x1F3;  // reported in 8 bits
  EXPECT_EQ(qvfp_init(nullptr), 0xF3);
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[0].entry, BINLIB_ENTRY_INIT_SECTIONS);
  EXPECT_EQ(g_calls[1].entry, BINLIB_ENTRY_DBG_EN);
  EXPECT_EQ(g_calls[1].data, std::vector<uint8_t>{0});
  EXPECT_EQ(g_calls[2].entry, BINLIB_ENTRY_INIT_BUFFER);
  EXPECT_EQ(g_calls[2].length, 44032u);
  EXPECT_EQ(g_markers[0], BINLIB_BUF_MARKER0);
  EXPECT_EQ(g_markers[1], BINLIB_BUF_MARKER1);
  EXPECT_EQ(g_calls[3].entry, BINLIB_ENTRY_INIT);
  EXPECT_EQ(g_host, &bin_funcs_table);
}

TEST_F(Contract, HostServicesAreInTheLibrarysOrder) {
  const void* expected[] = {
      reinterpret_cast<const void*>(platform_uart_send_buff), reinterpret_cast<const void*>(platform_timer_ms_tick),
      reinterpret_cast<const void*>(sensorRWReg),             reinterpret_cast<const void*>(sensorSetMode),
      reinterpret_cast<const void*>(sensorReadLine),          reinterpret_cast<const void*>(sensorReadFrame),
      reinterpret_cast<const void*>(eflash_program_withkey),  reinterpret_cast<const void*>(eflash_bulk_program_withkey),
      reinterpret_cast<const void*>(eflash_page_erase_withkey), reinterpret_cast<const void*>(SPI_Flash_Read),
      reinterpret_cast<const void*>(SPI_Flash_Write_Sectors)};
  // Without the size check, a service added to the table would go uncompared by memcmp.
  static_assert(sizeof(bin_funcs_t) == sizeof expected);
  EXPECT_EQ(std::memcmp(&bin_funcs_table, expected, sizeof expected), 0);
}

TEST_F(Contract, KeyedFlashServicesReachPastTheFirstHalf) {
  // This lies 0x90000 bytes, or 576 KiB, above 0x08000000. The bulk length counts words, so two
  // words end at addr + 8, where the single write follows.
  constexpr uint32_t addr = 0x08090000u;  // inside the template area, beyond 512 KiB
  const uint32_t words[2] = {0x11223344u, 0x55667788u};
  EXPECT_EQ(eflash_bulk_program_withkey(addr, words, 2), 0);
  EXPECT_EQ(eflash_program_withkey(addr + 8, 0xA5A5A5A5u), 0);
  EXPECT_EQ(board.flash().word(addr + 4), 0x55667788u);
  EXPECT_EQ(board.flash().word(addr + 8), 0xA5A5A5A5u);
  EXPECT_EQ(eflash_page_erase_withkey(addr + 0x10), 0) << "any address inside the page";
  EXPECT_EQ(board.flash().word(addr), 0xFFFFFFFFu);
  EXPECT_NE(eflash_page_erase_withkey(0x09000000u), 0) << "outside the flash";
}

TEST_F(Contract, EnrolmentCommandsCarryTheIdAndTheStoreBit) {
  EXPECT_EQ(qvfp_enroll_v2(5, 2, 0, nullptr), FP_LESS_ENROLL_NUM);
  EXPECT_EQ(qvfp_enroll_v2(5, 2, 0, nullptr), SUCCESS_ENROLL);
  // The first placement clears old steps and the second does not. As the last of 2, the second
  // sends LIB_ENROLL twice, first without and then with the store bit.
  EXPECT_EQ(commands(), (std::vector<int>{LIB_PRE_ENROLL, LIB_CLEAR_ENROLL_ALL_STEPS, LIB_ENROLL, LIB_IS_FINGERLEAVE,
                                          LIB_PRE_ENROLL, LIB_ENROLL, LIB_ENROLL, LIB_IS_FINGERLEAVE}));
  std::vector<std::vector<uint8_t>> enrol;
  for (const Call& c : g_calls)
    if (c.cmd == LIB_ENROLL) enrol.push_back(c.data);
  // The second byte is id << 1 with the store bit lowest: id 5 gives 10, and 11 when storing.
  EXPECT_EQ(enrol, (std::vector<std::vector<uint8_t>>{{0, 10}, {0, 10}, {0, 11}}));
}

TEST_F(Contract, EnrolmentWaitsUntilTheLibrarySeesTheFingerLeave) {
  int polls = 0;
  // A non-zero answer means the finger is still on. Polls 1 to 4 answer 1 and the fifth 0; the &&
  // keeps other commands out of the count and answers them 0.
  g_answer = [&](uint8_t cmd, uint8_t*, uint32_t) -> uint8_t { return cmd == LIB_IS_FINGERLEAVE && ++polls < 5; };
  EXPECT_EQ(qvfp_enroll_v2(0, 4, 0, nullptr), FP_LESS_ENROLL_NUM);
  EXPECT_EQ(polls, 5);
}

TEST_F(Contract, AnIdTheCommandCannotCarryIsRejected) {
  std::vector<int> seen;
  // The id shares its byte with the store bit, so 0x7F is the largest that fits; 0x80 << 1 is
  // 0x100, whose low byte would name id 0.
  EXPECT_EQ(qvfp_enroll_v2(0x80, 4, 0, [](u8 code, u8) { ASSERT_EQ(code, ERR_FP_EROLL_DETECT); }),
            ERR_FP_EROLL_DETECT);
  for (int c : commands()) EXPECT_NE(c, LIB_ENROLL);
}

TEST_F(Contract, AuthenticationResults) {
  struct Case {
    uint8_t pre, match, id;
    int expected;
  };
  // The third case fills in id 9 yet fails, so the id counts only when both commands answer 0. The
  // second shows 0 as a valid id, not a failure. Pre-match 2, unlike 1, is reported as an image
  // error.
  const Case cases[] = {{0, 0, 9, 9}, {0, 0, 0, 0}, {0, 3, 9, ERR_FP_MATCH_FAILED}, {1, 0, 9, ERR_FP_MATCH_FAILED},
                        {2, 0, 9, ERROR_GET_IMAGE}};
  for (const Case& c : cases) {
    g_calls.clear();
    g_answer = [&](uint8_t cmd, uint8_t* buf, uint32_t) -> uint8_t {
      if (cmd == LIB_PRE_MATCH) return c.pre;
      EXPECT_EQ(buf[0] | buf[1], 0) << "the match buffer starts zeroed";
      buf[1] = c.id;
      return c.match;
    };
    EXPECT_EQ(qvfp_authenticate_v2(), c.expected) << int(c.pre) << " " << int(c.match);
    EXPECT_EQ(commands().size(), c.pre == 0 ? 2u : 1u) << "no match without a captured image";
  }
}

TEST_F(Contract, IdListCountsEverySetBit) {
  g_answer = [](uint8_t cmd, uint8_t* buf, uint32_t len) -> uint8_t {
    EXPECT_EQ(cmd, LIB_READ_ID_LIST);
    EXPECT_EQ(len, 32u);
    for (uint32_t i = 0; i < len; i++) EXPECT_EQ(buf[i], 0) << "handed over zeroed";
    // Id n is bit n % 8 of byte n / 8: 0x40 in byte 1 is 8 + 6 = 14, and byte 25 starts at id 200.
    // The total is 2 + 1 + 1 = 4.
    buf[0] = 0x09;  // ids 0 and 3
    buf[1] = 0x40;  // id 14
    buf[25] = 0x01; // id 200
    return 0;
  };
  EXPECT_EQ(qvfp_get_used_enrollids(), 4);
  EXPECT_EQ(qvfp_get_enrollid_status(14), 1);
  EXPECT_EQ(qvfp_get_enrollid_status(200), 1);
  EXPECT_EQ(qvfp_get_enrollid_status(13), 0);
  g_answer = [](uint8_t, uint8_t* buf, uint32_t) -> uint8_t {
    buf[0] = 0xFF;
    return 1;
  };
  // A failed read is a failure, never "nothing enrolled" (which would open to any finger).
  EXPECT_EQ(qvfp_get_used_enrollids(), QVFP_ERR_LIBRARY);
  EXPECT_EQ(qvfp_get_enrollid_status(0), QVFP_ERR_LIBRARY);
}

TEST_F(Contract, DeleteAndClearCommands) {
  EXPECT_EQ(qvfp_remove_enrollid(7), 0);
  EXPECT_EQ(qvfp_remove_enrollid(0x0102), 0);
  EXPECT_EQ(qvfp_clear_all_enrollids(), 0);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].data, (std::vector<uint8_t>{0x00, 0x07, 0x00, 0x01}));
  // The id goes high byte first, so 0x0102 is sent as 01 02; the last two bytes are the same for
  // both ids.
  EXPECT_EQ(g_calls[1].data, (std::vector<uint8_t>{0x01, 0x02, 0x00, 0x01}));
  EXPECT_EQ(g_calls[2].cmd, LIB_INIT_SENSOR);
  // Clearing reuses the sensor init command with first byte 1, where the plain re-init sends 0;
  // mixing them up would wipe the templates.
  EXPECT_EQ(g_calls[2].data, (std::vector<uint8_t>{1, 0}));
  g_answer = [](uint8_t, uint8_t*, uint32_t) -> uint8_t { return 4; };
  EXPECT_EQ(qvfp_remove_enrollid(7), -1);
  EXPECT_EQ(qvfp_clear_all_enrollids(), ERROR_CLEAR_FIDS);
}

TEST_F(Contract, SensorInitThenInitAgain) {
  EXPECT_EQ(qvfp_reinit_sensor_parameters(), 0);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].cmd, LIB_INIT_SENSOR);
  EXPECT_EQ(g_calls[0].data, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(g_calls[1].entry, BINLIB_ENTRY_INIT);

  g_init_result = 9;
  EXPECT_EQ(algorithm_sensor_init(), 9);
  g_answer = [](uint8_t, uint8_t*, uint32_t) -> uint8_t { return 6; };
  g_calls.clear();
  EXPECT_EQ(algorithm_sensor_init(), 6);
  EXPECT_EQ(g_calls.size(), 1u) << "no second init after a failed sensor init";
  board.run_for(0.05);  // lets the log line out of the UART
  const auto l = logs();
  // The first, successful run logs nothing, so the two failures account for both lines.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_NE(l[0].find("][error]  bin_funcs_table res =9"), std::string::npos) << l[0];
  EXPECT_NE(l[1].find("][error] init sensor parameter failed!"), std::string::npos) << l[1];
}

TEST_F(Contract, PresenceAndLeave) {
  uint8_t raw = 1;
  // Captures raw by reference, so each assignment below changes the next answer.
  g_answer = [&](uint8_t, uint8_t*, uint32_t) { return raw; };
  EXPECT_EQ(qvfp_finger_touch(), NORMAL_PRESSED);
  EXPECT_EQ(qvfp_finger_leave(), 0);
  raw = 0;
  EXPECT_EQ(qvfp_finger_touch(), NORMAL_UNPRESSED);
  EXPECT_EQ(qvfp_finger_leave(), 1);
  // Any other result is the library's error: no finger is on, and none has to leave.
  for (uint8_t error : {uint8_t{3}, uint8_t{7}, uint8_t{0xFF}}) {
    raw = error;
    EXPECT_EQ(qvfp_finger_touch(), QVFP_ERR_LIBRARY) << int(error);
    EXPECT_EQ(qvfp_finger_leave(), 1) << int(error);
  }
}

TEST_F(Contract, OperationsTheFlashedLibraryLacksReturnMinusOneAndTouchNothing) {
  const std::function<s32()> ops[] = {qvfp_get_chipid, qvfp_post_enroll, qvfp_post_authenticate, qvfp_detect_mode,
                                      qvfp_factory_init, qvfp_get_max_subtpl_num, qvfp_reset_sensor_config,
                                      qvfp_reset_templates_storage, sensor_save_download_buf,
                                      sensor_authenticate_image_testing, sensor_upload_subtpls};
  for (const auto& op : ops) EXPECT_EQ(op(), -1);
  u8 sentinel;
  // Points at a local so that a changed out-pointer shows up; only the address is compared.
  u8* buf = &sentinel;
  u32 w = 7, h = 8;
  EXPECT_EQ(sensor_get_download_buf("image", &buf, 100), -1);
  EXPECT_EQ(sensor_get_upload_image_buf(0, &buf, &w, &h), -1);
  EXPECT_EQ(sensor_get_upload_template_buf(0, &buf), -1);
  EXPECT_EQ(buf, &sentinel);
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(h, 8u);
  EXPECT_EQ(sensor_enroll_image_testing(1), -1);
  EXPECT_EQ(sensor_set_fid_used(1), -1);
  EXPECT_TRUE(g_calls.empty()) << "the library is not asked";
}

}  // namespace
