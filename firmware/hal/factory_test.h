// The production-line self-test: sensor, battery, LEDs, latch motor, fingerprint and BLE items
// run in a fixed sequence on the lock task, each reporting through the caller's callback. A BLE
// tester starts it with a 20-byte A5 A5 frame and gets 20-byte result notifications; the host
// protocol starts it with its own callback.
#pragma once
#include "lock_types.h"

#define TEST_FRAME_LEGTH 20
#define MMITEST_FRAME_START 0xA5A5
#define TEST_CMD_POS 2
#define TEST_DATA_POS 3
#define TEST_CHECKSUM_POS 19
#define FACTORY_TEST_SENSOR_ID 0x79  // the supported sensor's chip id
#define FACTORY_TEST_TIMEOUT_US 30000000u
#define FACTORY_TEST_MATCH_TRIES 3
#define BATTERY_MIN_ENERGE 0xCE4  // 3300: lowest raw battery reading that passes

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : u8 {
  ALL_TEST = 0,
  INIT_SENSOR_TEST = 1,
  ADC_TEST = 2,
  LED_TEST = 3,
  MOTOR_TEST = 4,
  FP_TEST = 5,
  BT_TEST = 6,
  FACTORY_TEST_ITEM_NUM = 7,
} factory_test_item;

typedef enum : u8 {
  CMD_TEST_ALL_RES = 225,
  CMD_INIT_SENSOR_RES = 226,
  CMD_TEST_ADC_RES = 227,
  CMD_TEST_LED_RES = 228,
  CMD_TEST_MOTOR_RES = 229,
  CMD_TEST_FP_ID_RES = 230,
  CMD_TEST_FP_ENROLL_RES = 231,
  CMD_TEST_FP_MATCH_RES = 232,
  CMD_TEST_BT_RES = 233,
  CMD_TEST_BT_RESULT_RES = 234,
} MmiTestCmdRes;

// Stage codes, the second argument of a report.
#define MMI_TEST_OK 0x00
#define ERR_MMI_RESTORE 0x01
#define ERR_ADC 0x02
#define ERR_FP_ENROLL 0x03
#define ERR_FP_MATCH 0x04
#define ERR_TIMEOUT 0x0A
#define ERR_TOKEN 0x0B
#define CMD_START 0xF0
#define CMD_SUCCESS 0xF1
#define CMD_FAIL 0xF2

typedef void (*factoryTestCallback_t)(MmiTestCmdRes res, uint8_t result);

typedef struct {
  uint8_t item;  // requested item; the run always covers every item
  factoryTestCallback_t factoryTestCallback;
  uint8_t result;  // not used
} factory_test_t;

// 1 once the BLE item was reached on the BLE path, 2 after a BLE-result report; the status tick
// shows it until a touch clears it.
extern uint8_t g_BT_test_result;

// A BLE write that starts with A5 A5 (lock task).
void FactoryTestTask(uint8_t* frame);
// Queues the run for RECORD. The latch opens during the run, so a request that came over BLE
// (g_packet_type) is refused, logged and left unanswered while any finger is enrolled. The host
// commands that start the test come through here too. Returns 1 when the run was queued.
uint8_t factory_test_request(factory_test_t* record);
// The run itself, a deferred call whose parameter is a factory_test_t.
void Factory_test_process(void* param);

uint8_t TestcheckSum(const uint8_t* check_buff);
void FactoryTestSendResult(uint8_t cmd, uint8_t result);
void factoryTestBTCallback(MmiTestCmdRes res, uint8_t result);
const char* item2Str(uint8_t item);
void onRemind(u8 event, u8 para);

#ifdef __cplusplus
}
#endif
