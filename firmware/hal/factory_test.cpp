/*
 * Runs a hardware self-test as one deferred call on the lock task and reports each stage through a
 * callback chosen by the requester. A BLE frame is checked and turned into a record, the request
 * gate decides whether that record may be queued, and the queued call then walks the items in
 * order. The active callback is shared file state, set at the start of a run, so the item
 * functions and the enrolment engine's progress hook reach the same listener. The BLE callback
 * turns stages into 20-byte frames.
 */
#include "factory_test.h"

#include <string.h>

#include "app_policy.h"
#include "bsp_board.h"
#include "fp_workflow.h"
#include "host_link.h"
#include "lock_task.h"
#include "platform.h"
#include "qvfp.h"
#include "qvlog.h"
#include "time_conv.h"

namespace {

constexpr u32 kItemGapMs = 200;
constexpr u32 kLedStepMs = 500;
constexpr u32 kMotorRunMs = 2000;
constexpr u32 kRetryGapMs = 200;
constexpr u32 kTestWakeUnits = 30;
constexpr u8 kEnrollPlacements = 4;
constexpr u8 kLedOrder[] = {LLED_RED, LLED_GREEN, LLED_BLUE};

constexpr const char* kItemNames[] = {"INIT_SENSOR_TEST", "ADC_TEST", "LED_TEST", "MOTOR_TEST", "FP_TEST", "BT_TEST"};

u8 test_rev_buff[TEST_FRAME_LEGTH];
// Static because the queued run reads the record after the frame handler has returned.
factory_test_t bt_test_record;
factoryTestCallback_t factoryTestNotify;

void notify(MmiTestCmdRes res, u8 stage) {
  if (factoryTestNotify) factoryTestNotify(res, stage);
}

bool timed_out(u32 start_tick) { return calculateTimeElapse(start_tick) > FACTORY_TEST_TIMEOUT_US; }

// Sleeps between sensor attempts; the watchdog count read keeps the lock task alive while a test
// blocks it.
void retry_pause() {
  platform_msleep(kRetryGapMs);
  platform_watchdog_get_count();
}

// The sensor's parameters, calibrated afresh.
void test_init_sensor() {
  notify(CMD_INIT_SENSOR_RES, CMD_START);
  notify(CMD_INIT_SENSOR_RES, qvfp_reinit_sensor_parameters() == 0 ? CMD_SUCCESS : CMD_FAIL);
}

// A raw battery reading within the pack's range passes.
void test_battery() {
  notify(CMD_TEST_ADC_RES, CMD_START);
  const u16 value = platform_battery_get_value();
  // Both limits are inclusive: 3300 passes and 3299 fails.
  notify(CMD_TEST_ADC_RES, value >= BATTERY_MIN_ENERGE && value <= BATTERY_MAX_ENERGE ? CMD_SUCCESS : CMD_FAIL);
}

// Each colour in turn, one timed light each, for the tester's eye.
void test_leds() {
  notify(CMD_TEST_LED_RES, CMD_START);
  for (u8 led : kLedOrder) {
    platform_led_start_warn(led, LED_LIGHT, 1);
    platform_msleep(kLedStepMs);
  }
  notify(CMD_TEST_LED_RES, CMD_SUCCESS);
}

// One unlock cycle, which returns the latch by itself.
void test_motor() {
  notify(CMD_TEST_MOTOR_RES, CMD_START);
  platform_motor_unlock();
  platform_msleep(kMotorRunMs);
  notify(CMD_TEST_MOTOR_RES, CMD_SUCCESS);
}

// Sensor identity, one enrolment and one match; 0 when it ran through, 1 when it stopped early.
u8 factoryFPTest() {
  const u8 chip_id = static_cast<u8>(qvfp_get_chipid() & 0xFF);
  QVLOGD("id = %d", chip_id);
  if (chip_id != FACTORY_TEST_SENSOR_ID) {
    // On a mismatch the stage argument is the id byte itself, not a stage code, so the listener
    // learns which chip answered.
    notify(CMD_TEST_FP_ID_RES, chip_id);
    return 1;
  }
  notify(CMD_TEST_FP_ID_RES, CMD_SUCCESS);

  notify(CMD_TEST_FP_ENROLL_RES, CMD_START);
  qvfp_cancel_enroll();
  u8 id = 0;
  while (id < FINGER_NUM && qvfp_get_enrollid_status(id)) id++;
  if (id == FINGER_NUM) {
    notify(CMD_TEST_FP_ENROLL_RES, CMD_FAIL);
    return 1;
  }

  // One 30-second limit covers all four placements; unlike the normal enrolment, a successful
  // placement does not restart it.
  u32 start = platform_timer_us_tick();
  for (;;) {
    // Sampled before the attempt, so the pass that finds the limit exceeded still makes one last
    // attempt, and a success there counts.
    const bool late = timed_out(start);
    if (qvfp_enroll_v2(id, kEnrollPlacements, 0, onRemind) == SUCCESS_ENROLL) break;
    retry_pause();
    if (late) {
      // The half-done enrolment stays in the engine until the next cancel.
      QVLOGD("test timeout");
      notify(CMD_TEST_FP_ENROLL_RES, ERR_TIMEOUT);
      return 1;
    }
  }

  notify(CMD_TEST_FP_MATCH_RES, CMD_START);
  start = platform_timer_us_tick();
  // Only a real mismatch uses up a try. Captures that fail with another code repeat until the time
  // limit, and three mismatches end the loop without stopping the function early.
  for (u8 tries = FACTORY_TEST_MATCH_TRIES; tries;) {
    const int res = qvfp_authenticate_v2();
    if (res >= 0 && res < FINGER_NUM) {
      notify(CMD_TEST_FP_MATCH_RES, CMD_SUCCESS);
      QVLOGD("match ok id = %x", static_cast<unsigned>(res));
      break;
    }
    if (res == ERR_FP_MATCH_FAILED) {
      tries--;
      notify(CMD_TEST_FP_MATCH_RES, CMD_FAIL);
      QVLOGE("match fail");
    }
    const bool late = timed_out(start);
    retry_pause();
    if (late) {
      QVLOGD("test timeout");
      notify(CMD_TEST_FP_MATCH_RES, ERR_TIMEOUT);
      return 1;
    }
  }
  qvfp_remove_enrollid(id);
  return 0;
}

}  // namespace

extern "C" {

uint8_t g_BT_test_result;

// Adds bytes 2 to 18 modulo 256 and compares the sum with byte 19; the two head bytes are left
// out. The buffer must hold all 20 bytes.
uint8_t TestcheckSum(const uint8_t* check_buff) {
  u8 sum = 0;
  for (int i = TEST_CMD_POS; i < TEST_CHECKSUM_POS; i++) sum = static_cast<u8>(sum + check_buff[i]);
  return sum == check_buff[TEST_CHECKSUM_POS] ? 1 : 0;
}

// For example, command 228 (0xE4) with result 1 gives A5 A5 E4 01, fifteen zero bytes, then the
// checksum E5.
void FactoryTestSendResult(uint8_t cmd, uint8_t result) {
  u8 frame[TEST_FRAME_LEGTH] = {};
  frame[0] = frame[1] = MMITEST_FRAME_START & 0xFF;
  frame[TEST_CMD_POS] = cmd;
  frame[TEST_DATA_POS] = result;
  u8 sum = 0;
  for (int i = TEST_CMD_POS; i < TEST_CHECKSUM_POS; i++) sum = static_cast<u8>(sum + frame[i]);
  frame[TEST_CHECKSUM_POS] = sum;
  platform_bluetooth_send_notification(frame, TEST_FRAME_LEGTH);
}

// Success becomes 0 on the wire. LED, motor, match and BLE reports reduce every other stage to 1,
// a start included, while sensor id and enrolment reports pass the raw value, such as a chip id or
// 0x0A for a timeout.
void factoryTestBTCallback(MmiTestCmdRes res, uint8_t result) {
  const u8 pass_or_one = result == CMD_SUCCESS ? 0 : 1;
  const u8 pass_or_raw = result == CMD_SUCCESS ? 0 : result;
  switch (res) {
    case CMD_TEST_LED_RES:
    case CMD_TEST_MOTOR_RES:
    case CMD_TEST_FP_MATCH_RES:
      FactoryTestSendResult(res, pass_or_one);
      break;
    case CMD_TEST_FP_ID_RES:
    case CMD_TEST_FP_ENROLL_RES:
      FactoryTestSendResult(res, pass_or_raw);
      break;
    case CMD_TEST_BT_RES:
      g_BT_test_result = 1;
      FactoryTestSendResult(res, pass_or_one);
      break;
    case CMD_TEST_BT_RESULT_RES:
      g_BT_test_result = 2;
      FactoryTestSendResult(res, pass_or_one);
      break;
    default:  // the whole run, sensor and battery items: no frame
      break;
  }
}

const char* item2Str(uint8_t item) {
  return item >= INIT_SENSOR_TEST && item <= BT_TEST ? kItemNames[item - INIT_SENSOR_TEST] : "unknow item";
}

// Handed to the enrolment engine as its progress hook. Other events are ignored here, since the
// enrolment loop simply tries again until its limit.
void onRemind(u8 event, u8 para) {
  if (event == FP_LESS_ENROLL_NUM) {
    app_notify(MSG_FP_STEP_ENROLL_SUCC);
    notify(CMD_TEST_FP_ENROLL_RES, para);
  } else if (event == SUCCESS_ENROLL) {
    app_notify(MSG_FP_ENROLL_SUCC);
    notify(CMD_TEST_FP_ENROLL_RES, CMD_SUCCESS);
  }
}

uint8_t factory_test_request(factory_test_t* record) {
  // The sequence unlocks the motor and enrols: not before the host password is verified.
  if (!host_protocol_password_passed()) {
    QVLOGE("factory test refused: password not verified");
    return 0;
  }
  if (g_packet_type == TYPE_BT_PACKAGE) {
    // Over the radio only a lock known to have no finger enrolled runs it.
    const s32 enrolled = qvfp_get_used_enrollids();
    // A negative count means the library could not tell, and is refused just as enrolled fingers
    // are.
    if (enrolled != 0) {
      QVLOGE("factory test refused over BLE: %s", enrolled < 0 ? "fingerprint library failed" : "fingers enrolled");
      return 0;
    }
  }
  // Only the pointer is queued, so the record must stay alive and unchanged until the run has read
  // it.
  lock_async_call_wrapper(Factory_test_process, record);
  return 1;
}

void FactoryTestTask(uint8_t* frame) {
  memcpy(test_rev_buff, frame, TEST_FRAME_LEGTH);
  if (!TestcheckSum(test_rev_buff)) {
    QVLOGE("check sum error!");
    return;
  }
  bt_test_record.item = test_rev_buff[TEST_CMD_POS];
  bt_test_record.factoryTestCallback = factoryTestBTCallback;
  factory_test_request(&bt_test_record);
}

void Factory_test_process(void* param) {
  const auto* record = static_cast<const factory_test_t*>(param);
  platform_board_restore();
  wake_lock_timeout(kTestWakeUnits);
  // Touch interrupts stay masked until the run ends, so the fingers placed for the test are not
  // also handled as ordinary touches.
  platform_touch_enable_interrupt(0);
  get_wake_lock(WAKE_TEST);
  g_fsm_state = STATE_FACTORY_TEST;
  // Must be set before the first item reports; with a null record or callback the run goes ahead
  // silently.
  factoryTestNotify = record ? record->factoryTestCallback : nullptr;

  // Every item runs whatever the request named.
  for (u8 item = INIT_SENSOR_TEST; item <= BT_TEST; item++) {
    QVLOGD("item %s", item2Str(item));
    switch (item) {
      case INIT_SENSOR_TEST: test_init_sensor(); break;
      case ADC_TEST: test_battery(); break;
      case LED_TEST: test_leds(); break;
      case MOTOR_TEST: test_motor(); break;
      case FP_TEST:
        notify(CMD_TEST_FP_ID_RES, CMD_START);
        // The result is not used: a fingerprint item that stops early has already reported why,
        // and the sequence moves on to the BLE item.
        factoryFPTest();
        break;
      case BT_TEST: notify(CMD_TEST_BT_RES, CMD_START); break;
      default: break;
    }
    platform_msleep(kItemGapMs);
  }

  // Says that the sequence reached its end, not that the items passed; their results were reported
  // one by one.
  notify(CMD_TEST_ALL_RES, CMD_SUCCESS);
  g_fsm_state = STATE_IDLE;
  release_wake_lock(WAKE_TEST);
  platform_touch_enable_interrupt(1);
}

}  // extern "C"
