#include "qvfp.h"

#include "binlib.h"
#include "engine_services.h"
#include "platform.h"
#include "qvlog.h"

namespace {

// Lent to the library for its whole life.
u32 tmp_buf[BINLIB_TMP_BUF_WORDS];
// Placements accepted so far in the enrolment under way.
u8 enroll_step;

// What a call into an absent library reports: a failure of every command.
constexpr u8 kNoLibrary = 0xFF;
constexpr u8 kPreNoFinger = 1;  // LIB_PRE_ENROLL / LIB_PRE_MATCH: no usable finger
constexpr u8 kMaxFid = 0x7F;    // the enrolment command carries the id in 7 bits

// Entry I as a function, or null when the table holds no function there (erased or blank
// flash): calling an erased word would fault, so an absent library only makes commands fail.
template <typename Fn>
Fn entry(u32 i) {
  const uintptr_t word = binlib_entry(i);
  if (word == BINLIB_ERASED_ENTRY || word == 0) return nullptr;
  return reinterpret_cast<Fn>(word);
}

// Without a library every command fails; callers read a failure as "locked".
u8 lib_api(u8 cmd, u8* buffer = nullptr, u32 length = 0) {
  const auto api = entry<lib_api_t>(BINLIB_ENTRY_API);
  return api ? api(cmd, buffer, length) : kNoLibrary;
}

// LIB_IS_FINGERLEAVE: 0 the finger has left, NORMAL_PRESSED a finger lies on the sensor; any
// other result is the library's error, which must not pass for a finger.
s32 finger_state() {
  const u8 r = lib_api(LIB_IS_FINGERLEAVE);
  if (r == NORMAL_UNPRESSED || r == NORMAL_PRESSED) return r;
  return QVFP_ERR_LIBRARY;
}

bool missing_reported;  // the missing library is logged once per start, not at every retry

u8 lib_init() {
  const auto init = entry<lib_init_t>(BINLIB_ENTRY_INIT);
  return init ? static_cast<u8>(init(&bin_funcs_table)) : kNoLibrary;
}

bool read_id_list(u8 (&bitmap)[LIB_ID_LIST_LEN]) {
  for (u8& b : bitmap) b = 0;
  return lib_api(LIB_READ_ID_LIST, bitmap, sizeof bitmap) == 0;
}

// No delay between polls: the library's own sensor read paces the loop.
void wait_finger_leave() {
  while (finger_state() == NORMAL_PRESSED) {
  }
}

// A rejected placement or store ends the enrolment: the library forgets its progress.
int reject_enroll(qvfp_enroll_cb_t callback) {
  if (callback) callback(ERR_FP_EROLL_DETECT, enroll_step);
  lib_api(LIB_CLEAR_ENROLL_ALL_STEPS);
  enroll_step = 0;
  return ERR_FP_EROLL_DETECT;
}

u8 enroll_command(u8 fid, bool store) {
  u8 buffer[2] = {0, static_cast<u8>((fid << 1) | (store ? LIB_ENROLL_STORE : 0u))};
  return lib_api(LIB_ENROLL, buffer, sizeof buffer);
}

}  // namespace

extern "C" {

u8 algorithm_func_table_init(void) {
  const auto init_sections = entry<lib_init_bss_and_data_section_t>(BINLIB_ENTRY_INIT_SECTIONS);
  const auto dbg_en = entry<lib_dbg_en_t>(BINLIB_ENTRY_DBG_EN);
  const auto set_buf = entry<lib_set_buf_t>(BINLIB_ENTRY_INIT_BUFFER);
  if (!init_sections || !dbg_en || !set_buf || !qvfp_library_present()) {
    if (!missing_reported) QVLOGE("no matching library: entry table at 0x%x erased", FUNC_TABLE_START);
    missing_reported = true;
    return kNoLibrary;
  }
  init_sections();
  dbg_en(0);
  tmp_buf[0] = BINLIB_BUF_MARKER0;
  tmp_buf[1] = BINLIB_BUF_MARKER1;
  set_buf(tmp_buf, BINLIB_TMP_BUF_BYTES);
  return lib_init();
}

u8 qvfp_library_present(void) {
  for (u32 i = BINLIB_ENTRY_INIT; i < BINLIB_ENTRY_COUNT; i++) {
    if (i != BINLIB_ENTRY_TIMER_ISR && !entry<void (*)()>(i)) return 0;
  }
  return 1;
}

s32 qvfp_init(u32*) { return algorithm_func_table_init(); }

u8 algorithm_sensor_init(void) {
  u8 buffer[2] = {LIB_INIT_SENSOR_PARAMS, 0};
  const u8 res = lib_api(LIB_INIT_SENSOR, buffer, sizeof buffer);
  if (res != 0) {
    QVLOGE("init sensor parameter failed!");
    return res;
  }
  const u8 init = lib_init();
  if (init != 0) QVLOGE(" bin_funcs_table res =%d", init);
  return init;
}

s32 qvfp_reinit_sensor_parameters(void) { return algorithm_sensor_init(); }

int qvfp_authenticate_v2(void) {
  const u32 start = platform_timer_ms_tick();
  const u8 pre = lib_api(LIB_PRE_MATCH);
  if (pre == kPreNoFinger) return ERR_FP_MATCH_FAILED;
  if (pre != 0) return ERROR_GET_IMAGE;
  u8 buffer[2] = {0, 0};
  const u8 res = lib_api(LIB_MATCH, buffer, sizeof buffer);
  [[maybe_unused]] const u32 match_ms = platform_timer_ms_tick() - start;
  return res == 0 ? static_cast<int>(buffer[1]) : static_cast<int>(ERR_FP_MATCH_FAILED);
}

int qvfp_enroll_v2(u8 fid, u8 max_enroll_times, u8 stop_flag, qvfp_enroll_cb_t callback) {
  if (stop_flag) {
    if (callback) callback(SUCCESS_ENROLL_STOP, 0);
    lib_api(LIB_CLEAR_ENROLL_ALL_STEPS);
    enroll_step = 0;
    return SUCCESS_ENROLL_STOP;
  }
  QVLOGD("fid = %d, step = %d, max_times = %d, stop = %d", fid, enroll_step, max_enroll_times, stop_flag);
  // An id the command cannot carry would silently enrol another id.
  if (fid > kMaxFid) return reject_enroll(callback);

  int result;
  if (lib_api(LIB_PRE_ENROLL) != 0) {
    result = FP_UNDETEC;  // the count stays: the next placement continues this enrolment
  } else {
    if (enroll_step == 0) lib_api(LIB_CLEAR_ENROLL_ALL_STEPS);
    if (enroll_command(fid, false) != 0) return reject_enroll(callback);
    enroll_step++;
    if (enroll_step < max_enroll_times) {
      if (callback) callback(FP_LESS_ENROLL_NUM, enroll_step);
      result = FP_LESS_ENROLL_NUM;
    } else {
      if (enroll_command(fid, true) != 0) return reject_enroll(callback);
      if (callback) callback(SUCCESS_ENROLL, enroll_step);
      enroll_step = 0;
      result = SUCCESS_ENROLL;
    }
  }
  wait_finger_leave();
  return result;
}

int qvfp_cancel_enroll(void) {
  lib_api(LIB_CLEAR_ENROLL_ALL_STEPS);
  return 0;
}

s32 qvfp_get_used_enrollids(void) {
  u8 bitmap[LIB_ID_LIST_LEN];
  if (!read_id_list(bitmap)) return QVFP_ERR_LIBRARY;
  s32 count = 0;
  for (u8 b : bitmap) count += __builtin_popcount(b);
  return count;
}

s32 qvfp_get_enrollid_status(u32 enroll_id) {
  u8 bitmap[LIB_ID_LIST_LEN];
  if (enroll_id >= 8u * LIB_ID_LIST_LEN) return 0;
  if (!read_id_list(bitmap)) return QVFP_ERR_LIBRARY;
  return (bitmap[enroll_id / 8] >> (enroll_id % 8)) & 1;
}

s32 qvfp_remove_enrollid(u16 enroll_id) {
  constexpr u16 kCount = 1;
  u8 buffer[4] = {static_cast<u8>(enroll_id >> 8), static_cast<u8>(enroll_id), static_cast<u8>(kCount >> 8),
                  static_cast<u8>(kCount)};
  return lib_api(LIB_DELETE_ID, buffer, sizeof buffer) == 0 ? 0 : -1;
}

s32 qvfp_clear_all_enrollids(void) {
  u8 buffer[2] = {LIB_INIT_SENSOR_ERASE_ALL, 0};
  return lib_api(LIB_INIT_SENSOR, buffer, sizeof buffer) == 0 ? 0 : ERROR_CLEAR_FIDS;
}

s32 qvfp_finger_touch(void) { return finger_state(); }
s32 qvfp_finger_leave(void) { return finger_state() == NORMAL_PRESSED ? 0 : 1; }
s32 qvfp_powerdown_mode(void) { return 0; }

// Provided only with a library built into the firmware; the separately flashed one has none.
s32 qvfp_get_chipid(void) { return -1; }
s32 qvfp_post_enroll(void) { return -1; }
s32 qvfp_post_authenticate(void) { return -1; }
s32 qvfp_detect_mode(void) { return -1; }
s32 qvfp_factory_init(void) { return -1; }
s32 qvfp_get_max_subtpl_num(void) { return -1; }
s32 qvfp_reset_sensor_config(void) { return -1; }
s32 qvfp_reset_templates_storage(void) { return -1; }
s32 sensor_get_download_buf(const char*, u8**, u32) { return -1; }
s32 sensor_save_download_buf(void) { return -1; }
s32 sensor_enroll_image_testing(u8) { return -1; }
s32 sensor_authenticate_image_testing(void) { return -1; }
s32 sensor_get_upload_image_buf(u8, u8**, u32*, u32*) { return -1; }
s32 sensor_get_upload_template_buf(u8, u8**) { return -1; }
s32 sensor_set_fid_used(u8) { return -1; }
s32 sensor_upload_subtpls(void) { return -1; }

}  // extern "C"
