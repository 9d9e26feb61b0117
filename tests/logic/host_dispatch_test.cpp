// The dispatcher and the fingerprint commands at module level: unknown codes, the password gate,
// the byte-polling entry under an emulated protocol, enrolment arming and progress, deletion and
// listing limits, the system parameters, the address, readiness, the factory-test reports, and
// the routing of BLE writes and serial bursts.
#include "bsp_board.h"
#include "factory_test.h"
#include "fp_workflow.h"
#include "host_fp_cmds.h"
#include "host_frame.h"
#include "host_fsm.h"
#include "host_unit_fixture.h"
#include "lock_task.h"
#include "sys_para.h"

namespace {

using hostwire::ack_hex;
using hostwire::Bytes;
using hostwire::frame;
using hostwire::kAnyDevice;
using hostwire::kCommand;
using hostwire::kDefaultAddress;

using Replies = std::vector<std::string>;

// Expected replies carry the default address. SetAddrAnswersFromTheOldAddress calls ack_hex
// directly where the address has changed.
std::string ack(const Bytes& payload) { return ack_hex(kDefaultAddress, payload); }

TEST_F(HostUnit, CodesWithoutAHandlerAreAnsweredCommandError) {
  // GEN_CHAR has a name but is answered like an unknown code. The refusal carries 0x00 in the
  // command byte, not the code that was sent.
  for (int code : {0x00, int(GET_RANDOM), int(DEBUG_PRINT_MODE), int(FRAME_MAX), 0xFF, int(GEN_CHAR)}) {
    EXPECT_EQ(command({static_cast<uint8_t>(code)}), Replies{ack({0x00, PS_COMMAND_ERR})}) << code;
  }
}

TEST_F(HostUnit, PasswordGate) {
  EXPECT_EQ(command({SET_PWD, 0x11, 0x22, 0x33, 0x44}), Replies{ack({SET_PWD, PS_OK})});
  // A refusal at the gate names VFY_PWD, not the command sent, so the host sees HAND_SHAKE
  // answered under another code.
  EXPECT_EQ(command({HAND_SHAKE}), Replies{ack({VFY_PWD, PS_MUST_VERIFY_PWD})});
  // Data packets are gated too, whatever their first payload byte.
  EXPECT_EQ(burst(frame(kAnyDevice, PID_DATA, {0x00, 0x00, 0x55})), Replies{ack({VFY_PWD, PS_MUST_VERIFY_PWD})});
  EXPECT_EQ(burst(frame(kAnyDevice, PID_DATA, {INIT_SYSTEM, 0x00, 0x55})), Replies{ack({VFY_PWD, PS_MUST_VERIFY_PWD})});
  // One wrong byte (0x45 for 0x44) gets a different status from a gated command, and the handshake
  // after it shows the gate is still closed.
  EXPECT_EQ(command({VFY_PWD, 0x11, 0x22, 0x33, 0x45}), Replies{ack({VFY_PWD, PS_INVALID_PASSWORD})});
  EXPECT_EQ(command({HAND_SHAKE}), Replies{ack({VFY_PWD, PS_MUST_VERIFY_PWD})});
  EXPECT_EQ(command({VFY_PWD, 0x11, 0x22, 0x33, 0x44}), Replies{ack({VFY_PWD, PS_OK})});
  EXPECT_EQ(command({HAND_SHAKE}), Replies{ack({HAND_SHAKE, PS_OK})});
  // The factory password check does not open or close the gate.
  EXPECT_EQ(command({FACTORY_TEST_VFY, 0, 0, 0, 0}), Replies{ack({FACTORY_TEST_VFY, PS_COMM_ERR})});
  EXPECT_EQ(command({FACTORY_TEST_VFY, 0x11, 0x22, 0x33, 0x44}), Replies{ack({FACTORY_TEST_VFY, PS_OK})});
  EXPECT_EQ(command({HAND_SHAKE}), Replies{ack({HAND_SHAKE, PS_OK})});

  // A new password closes the gate again, and so does a restart.
  EXPECT_EQ(command({SET_PWD, 0, 0, 0, 9}), Replies{ack({SET_PWD, PS_OK})});
  EXPECT_EQ(command({HAND_SHAKE}), Replies{ack({VFY_PWD, PS_MUST_VERIFY_PWD})});
  EXPECT_EQ(command({VFY_PWD, 0, 0, 0, 9}), Replies{ack({VFY_PWD, PS_OK})});
  // SysParaInit plays the restart: the password is kept in the store, while the fact that it was
  // verified is not.
  SysParaInit();
  EXPECT_EQ(command({HAND_SHAKE}), Replies{ack({VFY_PWD, PS_MUST_VERIFY_PWD})});
}

// The factory sequence unlocks the motor and enrols a test finger: INIT_SYSTEM waits for the
// password like everything else, and so does a factory frame over BLE.
TEST_F(HostUnit, InitSystemWaitsForThePassword) {
  command({SET_PWD, 1, 2, 3, 4});
  // Checked first so that the later isEmpty checks speak only of what this test's requests queued.
  ASSERT_TRUE(isEmpty(lock_q));
  EXPECT_EQ(command({INIT_SYSTEM}), Replies{ack({VFY_PWD, PS_MUST_VERIFY_PWD})});
  EXPECT_TRUE(isEmpty(lock_q)) << "nothing queued before the password";
  factory_test_t record = {ALL_TEST, factoryTestfsmCallback, 0};
  // The return value 0 means the request was not taken. This path does not pass through the
  // command dispatcher, so it needs its own look at the password.
  EXPECT_EQ(factory_test_request(&record), 0) << "the BLE factory frame's way in";
  EXPECT_TRUE(isEmpty(lock_q));

  EXPECT_EQ(command({VFY_PWD, 1, 2, 3, 4}), Replies{ack({VFY_PWD, PS_OK})});
  EXPECT_EQ(command({INIT_SYSTEM}), Replies{}) << "results come later";
  ASSERT_FALSE(isEmpty(lock_q));
  // Taking the entry also empties the queue, which the last isEmpty of this test relies on.
  const lock_async_call_queue_t call = frontAndDequeue(lock_q)->async_call;
  EXPECT_EQ(call.func, Factory_test_process);
  EXPECT_EQ(static_cast<factory_test_t*>(call.param)->factoryTestCallback, factoryTestfsmCallback);
  // Setting the same password again still closes the gate, so FACTORY_TEST is refused although
  // that password was verified a moment ago.
  command({SET_PWD, 1, 2, 3, 4});
  EXPECT_EQ(command({FACTORY_TEST}), Replies{ack({VFY_PWD, PS_MUST_VERIFY_PWD})});
  EXPECT_TRUE(isEmpty(lock_q));
}

TEST_F(HostUnit, EmulatedProtocolsAnswerOnlySwitchAndHandshakeOnTheBytePollingEntry) {
  const auto feed = [&](const Bytes& bytes) {
    const size_t from = mark();
    // Bytes go in one at a time, so the frame is assembled across many fsmTask calls instead of
    // arriving as one burst.
    for (uint8_t b : bytes) fsmTask(b);
    return sent(from);
  };
  // The same request is answered before Protocol changes, so the silence that follows comes from
  // the protocol and not from a bad frame.
  EXPECT_EQ(feed(frame(kAnyDevice, kCommand, {GET_ID_NUM})), Replies{ack({GET_ID_NUM, PS_OK, 0, 0})});
  Protocol = PROTOCOL_QUORVEX_COMPATIBLE_ORVI;
  EXPECT_EQ(feed(frame(kAnyDevice, kCommand, {GET_ID_NUM})), Replies{});
  // The same kind of address mismatch sent as a burst gets PS_DEVICE_ADDR_ERR, as
  // SetAddrAnswersFromTheOldAddress shows.
  EXPECT_EQ(feed(frame(0x12345678, kCommand, {HAND_SHAKE})), Replies{}) << "refusals are silent here";
  EXPECT_EQ(feed(frame(kAnyDevice, kCommand, {HAND_SHAKE})), Replies{ack({HAND_SHAKE, PS_OK})});
}

TEST_F(HostUnit, EnrollArmsTheWorkflowAndReportsEachPlacement) {
  // The id travels high byte first. 14 is the highest id accepted; 15 is refused in the
  // out-of-range test below.
  EXPECT_EQ(command({ENROLL, 0x00, 14}), Replies{ack({ENROLL, PS_RESPONSE})});
  EXPECT_EQ(g_fsm_state, STATE_ENROLL);
  EXPECT_EQ(Enroll_Tag.enroll_id, 14);
  EXPECT_EQ(Enroll_Tag.enroll_press_times, 4);
  // The timeout counts microseconds, so a plain ENROLL gets 30 seconds along with 4 placements.
  EXPECT_EQ(Enroll_Tag.enroll_timeout, 30000000u);
  EXPECT_EQ(Enroll_Tag.enroll_cb, fsmEnrollCallback);

  const size_t from = mark();
  // The callback is driven by hand with no sensor behind it. Steps 1 to 3 report progress, and
  // step 4, equal to enroll_press_times, reports PS_OK as the end.
  for (u8 step : {1, 2, 3, 4}) Enroll_Tag.enroll_cb(step);
  EXPECT_EQ(sent(from), (Replies{ack({ENROLL, PS_NO_ERROR}), ack({ENROLL, PS_NO_ERROR}), ack({ENROLL, PS_NO_ERROR}),
                                 ack({ENROLL, PS_OK})}));
}

TEST_F(HostUnit, RejectedPlacementIsNotReportedAsSuccess) {
  command({CONFIG_ENROLL, 0x00, 3, 2, 0});
  const size_t from = mark();
  // The value is not one of the two placements armed, so it must not pass for a finished
  // enrolment. The reply goes out under CONFIG_ENROLL, the command that armed the workflow.
  Enroll_Tag.enroll_cb(0xB3);
  EXPECT_EQ(sent(from), Replies{ack({CONFIG_ENROLL, PS_ENROLL_ERR})});
}

TEST_F(HostUnit, EnrollOutOfRangeIsRefusedAfterTheFirstAnswer) {
  // 15 is the first id past the range. 256 is sent as 0x01, 0x00, so a handler that read only the
  // low byte would accept it as id 0.
  for (uint16_t id : {15, 256}) {
    // Starting from STATE_ENROLL makes the check for STATE_IDLE meaningful: the refusal itself has
    // to leave the enrolment state.
    g_fsm_state = STATE_ENROLL;
    EXPECT_EQ(command({ENROLL, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)}),
              (Replies{ack({ENROLL, PS_RESPONSE}), ack({ENROLL, PS_ADDRESS_OVER})}))
        << id;
    EXPECT_EQ(g_fsm_state, STATE_IDLE);
  }
}

TEST_F(HostUnit, ConfigEnrollPlacementsAndTimeLimit) {
  // Zero placements falls back to 4. The limit is in seconds: 5 becomes 5000000, 60 is the largest
  // taken as given, 61 falls back to 30000000, and 0 stays 0.
  struct Case {
    uint8_t placements, limit;
    u8 press_times;
    u32 timeout;
  } cases[] = {{0, 0, 4, 0}, {2, 60, 2, 60000000u}, {6, 61, 6, 30000000u}, {1, 5, 1, 5000000u}};
  for (const Case& c : cases) {
    EXPECT_EQ(command({CONFIG_ENROLL, 0, 3, c.placements, c.limit}), Replies{ack({CONFIG_ENROLL, PS_RESPONSE})});
    EXPECT_EQ(g_fsm_state, STATE_ENROLL);
    EXPECT_EQ(Enroll_Tag.enroll_press_times, c.press_times) << int(c.placements);
    EXPECT_EQ(Enroll_Tag.enroll_timeout, c.timeout) << int(c.limit);
    EXPECT_EQ(Enroll_Tag.enroll_cmd, CONFIG_ENROLL);
  }
  // Any command that sets the idle state ends it.
  command({HAND_SHAKE});
  EXPECT_EQ(g_fsm_state, STATE_IDLE);
}

TEST_F(HostUnit, SearchCommandsArmTheMatchRecord) {
  EXPECT_EQ(command({SERACH}), Replies{ack({SERACH, PS_RESPONSE, 0, 0})});
  EXPECT_EQ(g_fsm_state, STATE_MATCH);
  EXPECT_EQ(Match_Tag.match_cmd, SERACH);
  EXPECT_EQ(Match_Tag.match_timeout, 30000000u);
  EXPECT_EQ(Match_Tag.isShow_timeoutInfo, 1);
  // The fifth parameter is the limit in seconds, 12 giving 12000000. The four 9s before it do not
  // reach match_id, which stays 0xFF.
  EXPECT_EQ(command({CONFIG_MATCH, 9, 9, 9, 9, 12, 0}), Replies{ack({CONFIG_MATCH, PS_RESPONSE, 0, 0, 0, 0})});
  EXPECT_EQ(Match_Tag.match_cmd, CONFIG_MATCH);
  EXPECT_EQ(Match_Tag.match_timeout, 12000000u);
  EXPECT_EQ(Match_Tag.isShow_timeoutInfo, 0);
  EXPECT_EQ(Match_Tag.match_id, 0xFF);
}

TEST_F(HostUnit, DeletionAndListLimitsNeverReachTheEngine) {
  // Ids end at 14, so deleting 20 is a range error, while 3 is in range but not enrolled. List
  // pages run from 0 to 3; page 4 is refused with a reply of the same length, its 32 bytes zero.
  struct Case {
    Bytes request;
    Bytes reply;
  } cases[] = {
      {{Delete_ID, 0, 20}, {Delete_ID, PS_DEL_TEMP_ERR}},
      {{Delete_ID, 0, 3}, {Delete_ID, PS_ID_INEXIST}},
      {{Delete_MULTI_ID, 0, 10, 0, 6}, {Delete_MULTI_ID, PS_DEL_TEMP_ERR}},
      {{Delete_MULTI_ID, 0, 2, 0, 0}, {Delete_MULTI_ID, PS_DEL_TEMP_ERR}},
      {{GET_ID_LIST, 4}, hostwire::cat({GET_ID_LIST, PS_PARAM_ERROR}, Bytes(32, 0))},
      {{GET_ID_LIST, 3}, hostwire::cat({GET_ID_LIST, PS_OK}, Bytes(32, 0))},
      {{GET_ID_NUM}, {GET_ID_NUM, PS_OK, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(command(c.request), Replies{ack(c.reply)}) << hostwire::hex(c.request);
}

TEST_F(HostUnit, SystemParametersAreReportedAndSet) {
  // Near the end, 2 is the packet length code (128 bytes) and 6 the baud multiplier. The second
  // report in this test differs only there, with 3 and 12.
  EXPECT_EQ(command({GET_SYS_PARA}),
            Replies{ack({GET_SYS_PARA, PS_OK, 1, 8, 1, 1, 1, 2, 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 6, 1})});
  struct Case {
    uint8_t param, value, status;
    // The size expected after the step. The cases share state and must run in this order: code 0
    // gives 32, code 3 gives 256, and a refused write keeps the size set before it.
    u16 frame_data_size;
  } cases[] = {
      {SYS_PARA_SECLVL, 9, PS_OK, 128}, {SYS_PARA_PACKLEN, 4, PS_PARAM_ERROR, 128}, {SYS_PARA_PACKLEN, 0, PS_OK, 32},
      {SYS_PARA_PACKLEN, 3, PS_OK, 256}, {SYS_PARA_BAUDRATE, 0, PS_PARAM_ERROR, 256}, {0x07, 1, PS_INVALID_REG, 256},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command({SET_SYS_PARA, c.param, c.value}), Replies{ack({SET_SYS_PARA, c.status})}) << int(c.param);
    EXPECT_EQ(Frame_Data_Size, c.frame_data_size) << int(c.param) << " " << int(c.value);
  }
  // The line switch itself is shown on the booted lock.
  EXPECT_EQ(command({SET_SYS_PARA, SYS_PARA_BAUDRATE, 12}), Replies{ack({SET_SYS_PARA, PS_OK})});
  // Kept across a restart.
  SysParaInit();
  // 12 was set by command and then read back by SysParaInit, so it must have been written to the
  // store and not only to RAM.
  EXPECT_EQ(Baud_Rate, 12);
  EXPECT_EQ(Frame_Data_Size, 256);
  EXPECT_EQ(command({GET_SYS_PARA}),
            Replies{ack({GET_SYS_PARA, PS_OK, 1, 8, 1, 1, 1, 2, 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 12, 1})});
}

// A baud multiplier above 12 (115200 bit/s) would leave the lock where no host can reach it, and
// survive restarts: refused, and nothing stored; a stored one out of range is not taken either.
TEST_F(HostUnit, BaudMultipliersBeyondWhatAHostReachesAreRefused) {
  for (uint8_t v : {0, 13, 200, 255}) {
    EXPECT_EQ(command({SET_SYS_PARA, SYS_PARA_BAUDRATE, v}), Replies{ack({SET_SYS_PARA, PS_PARAM_ERROR})}) << int(v);
    EXPECT_EQ(Baud_Rate, SYS_PARA_DEFAULT_BAUD);
    _SysParaTag r;
    // The stored record is read on its own, because an unchanged Baud_Rate would not show that a
    // bad value had been saved for the next start.
    ReadParaTab(&r, sizeof r);
    EXPECT_EQ(r.baudrate, SYS_PARA_DEFAULT_BAUD) << int(v);
  }
  // The command refuses 200, so it is written straight to the store to try the check made at
  // start-up.
  Sys_ParaTag.baudrate = 200;
  WriteParaTab(&Sys_ParaTag, sizeof Sys_ParaTag);
  SysParaInit();
  EXPECT_EQ(Baud_Rate, SYS_PARA_DEFAULT_BAUD);
}

// Parameters past LEN are the checksum and whatever an earlier, longer frame left: a request
// shorter than its command's parameters is refused and changes nothing.
TEST_F(HostUnit, RequestsShorterThanTheirParametersAreRefused) {
  // Each entry stops at least one byte short of what its command needs; SET_PWD, for instance, has
  // three of its four password bytes.
  const Bytes kShort[] = {
      {SET_PWD, 1, 2, 3}, {SET_ADDR, 1},        {Delete_ID, 0},         {ENROLL, 0},
      {SET_SYS_PARA, 4},  {DEBUG_PRINT_EN},     {SWITCH_PROTOCOL, 2},   {CONFIG_ENROLL, 0, 1, 2},
      {Delete_MULTI_ID, 0, 0, 0}, {WRITE_BOARD_CFG, 0, 1, 2, 3, 4, 5, 6, 7}, {FACTORY_TEST_VFY, 0, 0},
  };
  for (const Bytes& request : kShort) {
    // A longer frame first, whose bytes would otherwise fill the missing parameters.
    EXPECT_EQ(command({HAND_SHAKE, 9, 9, 9, 9, 9, 9, 9, 9, 9}), Replies{ack({HAND_SHAKE, PS_OK})});
    // The refusal carries the command's own code, unlike the answer to a code without a handler.
    EXPECT_EQ(command(request), Replies{ack({request[0], PS_PARAM_ERROR})}) << int(request[0]);
  }
  EXPECT_EQ(Sys_ParaTag.en_passwd, 0u);
  EXPECT_EQ(Sys_ParaTag.device_add, SYS_PARA_DEFAULT_ADDR);
  EXPECT_EQ(Sys_ParaTag.en_debug_print, 0u);
  // Still 1, not the 2 that the short SWITCH_PROTOCOL carried.
  EXPECT_EQ(Protocol, 1u);
  EXPECT_EQ(g_fsm_state, STATE_IDLE);

  // The password check behind the gate as well.
  command({SET_PWD, 9, 9, 9, 9});
  // The SET_PWD just before left 9s where the two missing bytes would be. Reading past LEN would
  // therefore complete the right password and open the gate.
  EXPECT_EQ(command({VFY_PWD, 9, 9}), Replies{ack({VFY_PWD, PS_PARAM_ERROR})});
  EXPECT_EQ(Gl_Password, 0u);
  EXPECT_EQ(command({VFY_PWD, 9, 9, 9, 9}), Replies{ack({VFY_PWD, PS_OK})});
}

TEST_F(HostUnit, SetAddrAnswersFromTheOldAddress) {
  EXPECT_EQ(command({SET_ADDR, 0x01, 0x02, 0x03, 0x04}), Replies{ack({SET_ADDR, PS_OK})});
  EXPECT_EQ(command({HAND_SHAKE}), Replies{ack_hex(0x01020304, {HAND_SHAKE, PS_OK})});
  // The old address no longer reaches the lock. The refusal is sent from the new address and has
  // 0x00 as its command byte.
  EXPECT_EQ(burst(frame(kDefaultAddress, kCommand, {HAND_SHAKE})),
            Replies{ack_hex(0x01020304, {0x00, PS_DEVICE_ADDR_ERR})});
  SysParaInit();
  EXPECT_EQ(burst(frame(0x01020304, kCommand, {HAND_SHAKE})), Replies{ack_hex(0x01020304, {HAND_SHAKE, PS_OK})});
}

TEST_F(HostUnit, DeviceReadyAnswersByProtocol) {
  EXPECT_EQ(command({DEVICE_READY}), Replies{ack({DEVICE_READY, DEVICE_READY_SYS_PARA_CRC_FAILE, 0, 0})})
      << "a fresh store starts from its defaults";
  Protocol = PROTOCOL_QUORVEX_COMPATIBLE_PELSAR;
  // Under this protocol the reply is the bare byte 0x55, with no frame around it.
  EXPECT_EQ(command({DEVICE_READY}), Replies{"55"});
  Protocol = PROTOCOL_QUORVEX_COMPATIBLE_ORVI;
  EXPECT_EQ(command({DEVICE_READY}), Replies{});
}

TEST_F(HostUnit, FactoryTestReportsNameTheFailingStage) {
  burst(frame(kAnyDevice, kCommand, {FACTORY_TEST}));  // the code the replies carry
  // The text frames expected below are sent with debug printing on.
  Sys_ParaTag.en_debug_print = 1;
  struct Case {
    MmiTestCmdRes res;
    // An enrolment failure reports stage 3, but an enrolment timeout puts ERR_TIMEOUT itself in
    // the stage byte.
    uint8_t result;
    const char* text;
    int stage;  // -1: no reply
  } cases[] = {
      {CMD_TEST_ALL_RES, CMD_SUCCESS, "TestMode pass", 0},     {CMD_TEST_ALL_RES, CMD_FAIL, "TestMode failed", -1},
      {CMD_INIT_SENSOR_RES, ERR_TIMEOUT, "Data_Calibration failed over 15s", 1},
      {CMD_TEST_ADC_RES, CMD_FAIL, "ADC_Power_Test failed", 2}, {CMD_TEST_LED_RES, CMD_FAIL, "Fsm_LED_status failed", -1},
      {CMD_TEST_FP_ENROLL_RES, CMD_FAIL, "Fsm_Enroll_status failed", 3},
      {CMD_TEST_FP_ENROLL_RES, ERR_TIMEOUT, "Fsm_Enroll_status failed  over 15s", ERR_TIMEOUT},
      {CMD_TEST_FP_MATCH_RES, CMD_FAIL, "Fsm_Match_status failed", 4},
      {CMD_TEST_FP_ID_RES, 0xFF, nullptr, -1},                  {CMD_TEST_BT_RES, CMD_FAIL, nullptr, -1},
  };
  for (const Case& c : cases) {
    const size_t from = mark();
    factoryTestfsmCallback(c.res, c.result);
    Replies expected;
    if (c.text) expected.push_back(hostwire::hex(frame(kDefaultAddress, PID_DEBUG_PRINT, [&] {
      // The text sits after the DEBUG_PRINT_MODE byte in a payload of fixed size, 254 bytes, with
      // zeros filling the rest.
      Bytes p(254, 0);
      p[0] = DEBUG_PRINT_MODE;
      for (size_t i = 0; c.text[i]; i++) p[1 + i] = static_cast<uint8_t>(c.text[i]);
      return p;
    }())));
    // Pushed after the text because order counts in the comparison: the debug frame goes out
    // before the stage reply.
    if (c.stage >= 0) expected.push_back(ack({FACTORY_TEST, static_cast<uint8_t>(c.stage)}));
    EXPECT_EQ(sent(from), expected) << int(c.res) << " " << int(c.result);
  }
}

TEST_F(HostUnit, BleWritesAreRoutedByTheirHead) {
  const Bytes hs = frame(kAnyDevice, kCommand, {HAND_SHAKE});
  // The buffer handed over starts with a length byte: 12 for a handshake frame, then the frame
  // itself.
  Bytes request = hostwire::cat({static_cast<uint8_t>(hs.size())}, hs);
  size_t from = mark();
  BSP_bluetooth_process(request.data());
  EXPECT_EQ(sent(from, "ble-notify"), Replies{ack({HAND_SHAKE, PS_OK})});
  // The write itself marks the source as BLE, and the reply was found on the BLE side.
  EXPECT_EQ(g_packet_type, TYPE_BT_PACKAGE);

  // An empty write has no last byte to show and nothing to route.
  uint8_t empty[1] = {0};
  from = mark();
  BSP_bluetooth_process(empty);
  EXPECT_EQ(logs(from, "receiver frame head is : 0x00, checksum : 0x0").size(), 1u);
  EXPECT_TRUE(sent(from, "ble-notify").empty());

  // A length byte above 20 is trusted no further than the write buffer holds.
  Bytes oversized = hostwire::cat({0xFF}, hs);
  // The buffer really holds the 255 bytes its length claims. The filler after the handshake frame
  // must not disturb the answer.
  oversized.resize(256, 0xEE);
  from = mark();
  BSP_bluetooth_process(oversized.data());
  EXPECT_EQ(sent(from, "ble-notify"), Replies{ack({HAND_SHAKE, PS_OK})});
}

TEST_F(HostUnit, SerialBurstsReachTheProtocolOnlyWithTheFrameHead) {
  const Bytes hs = frame(kAnyDevice, kCommand, {HAND_SHAKE});
  Bytes request = hostwire::cat({static_cast<uint8_t>(hs.size())}, hs);
  // Left on BLE on purpose: the reply must still come out on the serial line, so BSP_uart_process
  // has to set the source itself.
  g_packet_type = TYPE_BT_PACKAGE;
  project_ctx.uart_process = 1;
  size_t from = mark();
  BSP_uart_process(request.data());
  EXPECT_EQ(sent(from), Replies{ack({HAND_SHAKE, PS_OK})});
  // Processing a burst clears the flag that was raised above.
  EXPECT_EQ(project_ctx.uart_process, 0);

  // Index 0 is the length, so index 2 is the second byte of the frame head. With it wrong the
  // burst gets neither a reply nor a "frame receive" log line.
  request[2] = 0x02;
  from = mark();
  BSP_uart_process(request.data());
  EXPECT_TRUE(sent(from).empty());
  EXPECT_TRUE(logs(from, "frame receive").empty());
}

}  // namespace
