// The stand-in matching library itself: its entry points and the commands behind them. The
// same code is the library on both boards: linked into the host tools, and built for the chip
// as the separately flashed image at 0x08014000 (target/engine_image.cpp).
#include "standin_lib.h"

#include <cstring>
#include <string_view>

#include "periph_sensor.h"
#include "qvfp.h"
#include "reg_access.h"
#include "template_store.h"

namespace sim {
namespace {

using standin::kFingerIds;
using standin::Template;

// Results of binlib_api besides 0. 1 (a finger, but nothing usable) is never given.
enum : uint8_t {
  kBadImage = 2,
  kRejected = 3,
  kNoMatch = 4,
  kFlashFailed = 5,
  kBadParameter = 6,
  kNotReady = 7,
  kNoTouch = 8,  // LIB_PRE_ENROLL / LIB_PRE_MATCH: the capture found nothing on the sensor
};

// Time the sensor and the algorithm take, in milliseconds.
constexpr uint32_t kCaptureMs = 30, kExtractMs = 20, kMatchMs = 40;

enum class Capture { None, Enroll, Match };

// The library's RAM: lost at every restart of the chip.
struct State {
  const bin_funcs_t* host = nullptr;
  bool buffer_ok = false;
  bool ready = false;
  bool debug = true;  // on until the firmware switches it off
  Capture capture = Capture::None;
  int captured_finger = 0;
  uint32_t progress_id = 0;
  int progress_finger = 0;
  uint32_t progress_placements = 0;
};
State st;

// The sensor window, read through the fingerprint sensor's registers.
bool sensor_finger_present() { return reg_read32(SENSOR_SR_ADDR) & SENSOR_SR_FINGER; }
int sensor_finger_id() { return static_cast<int>(reg_read32(SENSOR_FID_ADDR)); }

// The algorithm's time: the stand-in waits it out. On the chip it waits for the next tick in WFI,
// which keeps the emulated core from spinning through the millions of cycles the real work takes.
void spend_ms(uint32_t ms) {
  const uint32_t start = st.host->lib_systemTick();
  while (st.host->lib_systemTick() - start < ms) {
#if defined(LOCKFIRM_TARGET)
    __asm volatile("wfi");
#endif
  }
}

bool host_usable(const bin_funcs_t* h) {
  return h && h->lib_uartSendBuff && h->lib_systemTick && h->lib_eflash_bulk_program && h->lib_eflash_page_erase;
}

uint8_t capture(Capture kind) {
  st.capture = Capture::None;
  spend_ms(kCaptureMs);
  // An empty sensor is a failed capture, not a finger that does not match.
  if (!sensor_finger_present()) return kNoTouch;
  const int finger = sensor_finger_id();
  if (finger >= kEngineBadImageFirst) return kBadImage;
  st.capture = kind;
  st.captured_finger = finger;
  return 0;
}

bool reserved_reject(int finger) { return finger >= kEngineRejectFirst && finger < kEngineBadImageFirst; }

void clear_progress() { st.progress_placements = 0; }

uint8_t enroll(uint8_t* buf, uint32_t len) {
  if (!buf || len < 2) return kBadParameter;
  const uint32_t id = buf[1] >> 1;
  const bool store = buf[1] & LIB_ENROLL_STORE;
  if (id >= kFingerIds) return kBadParameter;
  if (store) {
    if (st.progress_placements == 0 || st.progress_id != id) return kRejected;
    const Template t{static_cast<uint32_t>(st.progress_finger), st.progress_placements};
    clear_progress();
    return standin::template_write(*st.host, id, t) ? 0 : kFlashFailed;
  }
  const bool have_image = st.capture == Capture::Enroll;
  st.capture = Capture::None;
  if (!have_image || reserved_reject(st.captured_finger)) return kRejected;
  // Placements of one enrolment must come from one finger.
  if (st.progress_placements > 0 && (st.progress_id != id || st.progress_finger != st.captured_finger))
    return kRejected;
  spend_ms(kExtractMs);
  st.progress_id = id;
  st.progress_finger = st.captured_finger;
  st.progress_placements++;
  return 0;
}

uint8_t match(uint8_t* buf, uint32_t len) {
  if (!buf || len < 2) return kBadParameter;
  const bool have_image = st.capture == Capture::Match;
  st.capture = Capture::None;
  if (!have_image) return kNoMatch;
  spend_ms(kMatchMs);
  Template t;
  for (uint32_t id = 0; id < kFingerIds; id++) {
    if (standin::template_read(id, &t) && static_cast<int>(t.finger) == st.captured_finger) {
      buf[1] = static_cast<uint8_t>(id);
      return 0;
    }
  }
  return kNoMatch;
}

uint8_t read_id_list(uint8_t* buf, uint32_t len) {
  if (!buf || len < (kFingerIds + 7) / 8) return kBadParameter;
  uint8_t bitmap[LIB_ID_LIST_LEN] = {};
  Template t;
  for (uint32_t id = 0; id < kFingerIds; id++)
    if (standin::template_read(id, &t)) bitmap[id / 8] |= static_cast<uint8_t>(1u << (id % 8));
  std::memcpy(buf, bitmap, len < sizeof bitmap ? len : sizeof bitmap);
  return 0;
}

uint8_t delete_ids(const uint8_t* buf, uint32_t len) {
  if (!buf || len < 4) return kBadParameter;
  const uint32_t first = (buf[0] << 8) | buf[1], count = (buf[2] << 8) | buf[3];
  if (count == 0 || first >= kFingerIds || count > kFingerIds - first) return kBadParameter;
  for (uint32_t id = first; id < first + count; id++)
    if (!standin::template_erase(*st.host, id)) return kFlashFailed;
  return 0;
}

uint8_t init_sensor(const uint8_t* buf, uint32_t len) {
  if (!buf || len < 1 || buf[0] > LIB_INIT_SENSOR_ERASE_ALL) return kBadParameter;
  if (!standin::properties_write(*st.host)) return kFlashFailed;
  clear_progress();
  if (buf[0] == LIB_INIT_SENSOR_ERASE_ALL)
    for (uint32_t id = 0; id < kFingerIds; id++)
      if (!standin::template_erase(*st.host, id)) return kFlashFailed;
  return 0;
}

// Decimal digits of V at LINE + N (at most three: V is a byte); returns the new length.
uint32_t append_uint(char* line, uint32_t n, uint8_t v) {
  if (v >= 100) line[n++] = static_cast<char>('0' + v / 100);
  if (v >= 10) line[n++] = static_cast<char>('0' + v / 10 % 10);
  line[n++] = static_cast<char>('0' + v % 10);
  return n;
}

uint8_t command(uint8_t cmd, uint8_t* buf, uint32_t len) {
  // Sensor initialisation is how a failed start recovers, so it needs only the host services.
  if (cmd == LIB_INIT_SENSOR) return host_usable(st.host) ? init_sensor(buf, len) : uint8_t{kNotReady};
  if (!st.ready) return kNotReady;
  switch (cmd) {
    case LIB_READ_ID_LIST: return read_id_list(buf, len);
    case LIB_PRE_ENROLL: return capture(Capture::Enroll);
    case LIB_PRE_MATCH: return capture(Capture::Match);
    case LIB_ENROLL: return enroll(buf, len);
    case LIB_MATCH: return match(buf, len);
    case LIB_DELETE_ID: return delete_ids(buf, len);
    case LIB_IS_FINGERLEAVE:
      st.host->lib_systemTick();  // one detect read of the sensor
      return sensor_finger_present() ? 1 : 0;
    case LIB_CLEAR_ENROLL_ALL_STEPS: clear_progress(); return 0;
    default: return kBadParameter;
  }
}

}  // namespace

extern "C" {

int binlib_init(const bin_funcs_t* host) {
  if (!host_usable(host)) return ERROR_BAD_PARAMETERS;
  st.host = host;
  st.ready = false;
  if (!st.buffer_ok) return ERROR_INIT_ALGO;
  switch (standin::properties_state()) {
    case standin::PropertyState::Corrupt: return ERROR_LOAD_SENSOR_PARAM;
    case standin::PropertyState::Erased:  // first start: calibrate now
      if (!standin::properties_write(*host)) return ERROR_LOAD_SENSOR_PARAM;
      break;
    case standin::PropertyState::Valid: break;
  }
  st.ready = true;
  return 0;
}

uint8_t binlib_api(uint8_t cmd, uint8_t* buf, uint32_t len) {
  const uint8_t res = command(cmd, buf, len);
  if (st.debug && st.host) {
    char line[32] = "binlib cmd ";
    uint32_t n = 11;
    n = append_uint(line, n, cmd);
    for (char c : std::string_view(" res ")) line[n++] = c;
    n = append_uint(line, n, res);
    line[n++] = '\r';
    line[n++] = '\n';
    st.host->lib_uartSendBuff(reinterpret_cast<const u8*>(line), n);
  }
  return res;
}

// The stand-in keeps no time of its own.
void binlib_timer_isr(void) {}

void binlib_dbg_en(uint8_t on) { st.debug = on != 0; }

int binlib_init_buffer(uint32_t* buf, uint32_t len) {
  st.buffer_ok = buf && len >= BINLIB_TMP_BUF_BYTES && buf[0] == BINLIB_BUF_MARKER0 && buf[1] == BINLIB_BUF_MARKER1;
  return st.buffer_ok ? 0 : ERROR_BAD_PARAMETERS;
}

void binlib_init_data_bss_sections(void) { st = State{}; }

}  // extern "C"

}  // namespace sim
