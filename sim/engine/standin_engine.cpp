#include "standin_engine.h"

#include <cstdio>
#include <cstring>

#include "binlib.h"
#include "board.h"
#include "hw_api.h"
#include "qvfp.h"
#include "template_store.h"

namespace sim {
namespace {

using standin::kFingerIds;
using standin::Template;

// The image in flash: entry 0 holds the magic, entries 1-6 the places of the entry points in
// the library's area, then the version, the entry count and a name.
constexpr uint32_t kImageMagic = 0x44545351u;  // "QSTD"
constexpr uint32_t kImageVersion = 0x00010000u;
constexpr uint32_t kVersionAddr = FUNC_TABLE_START + 4 * BINLIB_ENTRY_COUNT;
constexpr uint32_t kCountAddr = kVersionAddr + 4;
constexpr uint32_t kNameAddr = kCountAddr + 4;
constexpr char kName[] = "stand-in matcher";
constexpr uint32_t kEntryCodeBase = FUNC_TABLE_START + 0x100;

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

void spend_ms(uint32_t ms) {
  const uint32_t start = st.host->lib_systemTick();
  while (st.host->lib_systemTick() - start < ms) {
  }
}

bool host_usable(const bin_funcs_t* h) {
  return h && h->lib_uartSendBuff && h->lib_systemTick && h->lib_eflash_bulk_program && h->lib_eflash_page_erase;
}

uint8_t capture(Capture kind) {
  st.capture = Capture::None;
  spend_ms(kCaptureMs);
  // An empty sensor is a failed capture, not a finger that does not match.
  if (!sim_hw_finger_present()) return kNoTouch;
  const int finger = sim_hw_finger_id();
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
      return sim_hw_finger_present() ? 1 : 0;
    case LIB_CLEAR_ENROLL_ALL_STEPS: clear_progress(); return 0;
    default: return kBadParameter;
  }
}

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
    char line[48];
    const int n = std::snprintf(line, sizeof line, "binlib cmd %u res %u\r\n", cmd, res);
    st.host->lib_uartSendBuff(reinterpret_cast<const u8*>(line), static_cast<u32>(n));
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

// Table entries in the order of the library's entry table; entry 0 is the magic.
void install(Board& b) {
  uint32_t words[BINLIB_ENTRY_COUNT + 2];
  b.flash().read(FUNC_TABLE_START, words, sizeof words);
  if (words[0] != kImageMagic || words[BINLIB_ENTRY_COUNT + 1] != BINLIB_ENTRY_COUNT) {
    b.set_engine_table({});
    return;
  }
  b.set_engine_table({
      kImageMagic,
      reinterpret_cast<uintptr_t>(&binlib_init),
      reinterpret_cast<uintptr_t>(&binlib_api),
      reinterpret_cast<uintptr_t>(&binlib_timer_isr),
      reinterpret_cast<uintptr_t>(&binlib_dbg_en),
      reinterpret_cast<uintptr_t>(&binlib_init_buffer),
      reinterpret_cast<uintptr_t>(&binlib_init_data_bss_sections),
  });
}

// Every chip reset: the library's RAM is gone and the table is what the flash now holds.
PeripheralRegistration engine_reg("engine", [](Board& b) {
  st = State{};
  install(b);
});

}  // namespace

void engine_flash_standin(Board& board) {
  uint32_t words[BINLIB_ENTRY_COUNT + 2];
  words[0] = kImageMagic;
  for (uint32_t i = 1; i < BINLIB_ENTRY_COUNT; i++) words[i] = kEntryCodeBase + 0x40 * (i - 1) + 1;  // Thumb
  words[BINLIB_ENTRY_COUNT] = kImageVersion;
  words[BINLIB_ENTRY_COUNT + 1] = BINLIB_ENTRY_COUNT;
  static_assert(kCountAddr == FUNC_TABLE_START + 4 * (BINLIB_ENTRY_COUNT + 1));
  board.flash().write_raw(FUNC_TABLE_START, words, sizeof words);
  board.flash().write_raw(kNameAddr, kName, sizeof kName);
  install(board);
}

}  // namespace sim
