// The firmware's fingerprint API over the separately flashed matching library. All calls run on
// the lock task; the library is not re-entrant and is never called from interrupt context.
#pragma once
#include "lock_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of the enrolment and matching operations.
typedef enum {
  SUCCESS_ENROLL = 0,
  SUCCESS_ENROLL_STOP = 1,
  FP_LESS_ENROLL_NUM = 0x94,   // placement accepted, more needed
  ERR_FP_MATCH_FAILED = 0x96,  // no match
  FP_UNDETEC = 0xB2,           // no finger
  ERR_FP_EROLL_DETECT = 0xB3,  // placement (or storage) rejected
} FP_OP_RES;

// Errors of the engine's interface (negative results).
enum {
  NORMAL_UNPRESSED = 0,
  NORMAL_PRESSED = 1,
  ERROR_BASE = -10000,
  ERROR_BAD_PARAMETERS = -9999,
  ERROR_LOAD_PROPERTIES = -9998,
  ERROR_INIT_TEMPLATES = -9997,
  ERROR_INIT_ALGO = -9996,
  ERROR_CHIP_ID = -9995,
  ERROR_CHIP_IDENTIFY = -9994,
  ERROR_MODE_SWITCH = -9993,
  ERROR_MODE_NO_DETECT = -9992,
  ERROR_CALC_INIT_PARAM = -9991,
  ERROR_CALC_INT_PARAM = -9990,
  ERROR_GET_IMAGE = -9989,
  ERROR_BAD_IMAGE = -9988,
  ERROR_INVALID_IMAGE = -9987,
  ERROR_CHECK_MOVEMENT = -9986,
  ERROR_SPI_READ = -9985,
  ERROR_SPI_WRITE = -9984,
  ERROR_AUTH_NO_TOUCH = -9983,
  ERROR_AUTH_ALGO_FAIL = -9982,
  ERROR_AUTH_NO_MATCH = -9981,
  ERROR_ENROLL_LAST_INCOMPLETE = -9980,
  ERROR_ENROLL_ALGO_FAIL = -9979,
  ERROR_ENROLL_NO_TOUCH = -9978,
  ERROR_ENROLL_EXCEED_MAX_TIMES = -9977,
  ERROR_ENROLL_NO_PROGRESS = -9976,
  ERROR_ENROLL_SAVE_TEMPLATE = -9975,
  ERROR_REMOVE_FID = -9974,
  ERROR_CLEAR_FIDS = -9973,
  ERROR_LOAD_SENSOR_PARAM = -9972,
};

// Capacity: ids 0 to 14; ten fingers with up to 8 sub-templates and five with 3.
#define FINGER_NUM 15
#define FINGER_NUM_G0 10
#define SUBTPLS_AMOUNT_G0 8
#define FINGER_NUM_G1 5
#define SUBTPLS_AMOUNT_G1 3
#define DEFAULT_ENROLL_TIMES 4

// Sensor power modes and the sensor's register codes for them.
typedef enum { POWERDOWN_MODE = 0, DETECT_MODE = 1, CAPTURE_MODE = 2, RESET_MODE = 3 } sensor_hw_mode;
#define QV_POWERDOWN_MODE 0x80
#define QV_DETECT_MODE 0x84
#define QV_CAPTURE_MODE 0x88
#define QV_RESET_MODE 0x8C

// What the id list, id status and finger checks return when the library failed the command or
// there is none: callers must read it as "locked", never as "no finger".
#define QVFP_ERR_LIBRARY (-1)

// Progress of a multi-placement enrolment: (FP_OP_RES code, placements made so far).
typedef void (*qvfp_enroll_cb_t)(u8 code, u8 step);

// Start-up.
// The handshake; the library's init result (0 = success). A missing library (erased entry table)
// is logged once per start and fails.
u8 algorithm_func_table_init(void);
u8 qvfp_library_present(void);       // 1 when the entry table holds the library's functions
s32 qvfp_init(u32* bad_blocks);      // the handshake; BAD_BLOCKS is not written (may be null)
u8 algorithm_sensor_init(void);      // sensor parameters, then init again; 0 = success
s32 qvfp_reinit_sensor_parameters(void);  // same as algorithm_sensor_init

// Fingerprint operations.
// One attempt: the matched id (0..14), ERR_FP_MATCH_FAILED (150) for no match or no usable
// finger, a negative value (ERROR_GET_IMAGE) when the capture failed.
int qvfp_authenticate_v2(void);
// One placement of an enrolment of FID in MAX_ENROLL_TIMES placements; the placement count is
// kept here between calls. Returns SUCCESS_ENROLL (stored), SUCCESS_ENROLL_STOP (STOP_FLAG set,
// progress discarded), FP_LESS_ENROLL_NUM (more needed), FP_UNDETEC (no finger; count kept) or
// ERR_FP_EROLL_DETECT (rejected; count restarts). Waits for the finger to leave before returning,
// except after a stop or a rejection.
int qvfp_enroll_v2(u8 fid, u8 max_enroll_times, u8 stop_flag, qvfp_enroll_cb_t callback);
int qvfp_cancel_enroll(void);                 // discards half-done enrolment progress; 0
s32 qvfp_get_used_enrollids(void);            // number of enrolled ids, or QVFP_ERR_LIBRARY
s32 qvfp_get_enrollid_status(u32 enroll_id);  // 1 enrolled, 0 free, QVFP_ERR_LIBRARY
s32 qvfp_remove_enrollid(u16 enroll_id);      // 0 removed, -1 failure
s32 qvfp_clear_all_enrollids(void);           // 0 all erased, ERROR_CLEAR_FIDS (negative) failure
s32 qvfp_finger_touch(void);  // NORMAL_PRESSED, NORMAL_UNPRESSED, or QVFP_ERR_LIBRARY
// 1 when no finger is on the sensor, or when the library failed (nothing to wait for); else 0.
s32 qvfp_finger_leave(void);
s32 qvfp_powerdown_mode(void);                // 0; the library manages the sensor's power

// Not available with the separately flashed library: each returns -1 at once and leaves its
// out-arguments untouched (callers must not use a buffer pointer they did not get).
s32 qvfp_get_chipid(void);
s32 qvfp_post_enroll(void);
s32 qvfp_post_authenticate(void);
s32 qvfp_detect_mode(void);
s32 qvfp_factory_init(void);
s32 qvfp_get_max_subtpl_num(void);
s32 qvfp_reset_sensor_config(void);
s32 qvfp_reset_templates_storage(void);
s32 sensor_get_download_buf(const char* name, u8** dst_addr, u32 size);
s32 sensor_save_download_buf(void);
s32 sensor_enroll_image_testing(u8 fid);
s32 sensor_authenticate_image_testing(void);
// WIDTH and HEIGHT are optional (may be null); this binding never reports them.
s32 sensor_get_upload_image_buf(u8 idx, u8** dst_addr, u32* width, u32* height);
s32 sensor_get_upload_template_buf(u8 idx, u8** dst_addr);
s32 sensor_set_fid_used(u8 fid);
s32 sensor_upload_subtpls(void);

#ifdef __cplusplus
}
#endif
