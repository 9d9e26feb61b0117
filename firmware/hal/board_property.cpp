/*
 * Keeps two flash records, the board record in bsp_ctx and the unlock log in unlock_log, and
 * translates the packed configuration box to and from the working configuration. load_bsp_property
 * must run first, with project_ctx.bsp_conf already set: it loads both records, fills in defaults
 * if the board record lacks its marker, and decodes the box. Later settings pass through
 * update_bsp_property, which tries them on the hardware, stores them and decodes again from the
 * stored record. The log functions share one buffer, which storeUnlockRecord and the readers
 * refill from flash before using it.
 */
#include "board_property.h"

#include <string.h>

#include "big_endian.h"
#include "bsp_board.h"
#include "platform.h"
#include "qvlog.h"
#include "record_copy.h"

extern "C" {
boardContext bsp_ctx;
}

namespace {
// The unlock log as it lies in flash: big-endian count, then the slots.
u8 unlock_log[UNLOCK_RECORD_LEN];

constexpr record_place_t kBoardPlace = {USER_CFG_DATA_ADDR, BOARD_RECORD_COPY_ADDR, sizeof(boardContext)};
constexpr record_place_t kLogPlace = {UNLOCK_RECORD_ADDR, UNLOCK_LOG_COPY_ADDR, UNLOCK_RECORD_LEN};
void write_log() { record_write(&kLogPlace, unlock_log); }

constexpr u8 kAdvPowerPositive = 0x10;  // adv bit 4: the power in bits 3-0 is not negative

// Count the log continues with when the 16-bit count would wrap: the smallest count of a full
// ring whose oldest slot is the one 65,536 would name.
constexpr u16 kWrappedCount = MAX_UNLOCK_ITEM + 0x10000u % MAX_UNLOCK_ITEM;

u8 bits(u8 byte, unsigned shift, unsigned width) { return static_cast<u8>((byte >> shift) & ((1u << width) - 1u)); }
// Field codes are the encodings masked to the field width, so an out-of-range value wraps.
u8 field(int code, unsigned shift, unsigned width) {
  // Going through unsigned keeps a negative code well defined: -1 in a 4-bit field becomes 15.
  return static_cast<u8>((static_cast<unsigned>(code) & ((1u << width) - 1u)) << shift);
}

// A running count, not the number of records held: 130 means a full ring whose next slot is 130 %
// 127 = 3.
u16 log_count() { return be16(unlock_log); }

void read_log() { platform_filesystem_read(UNLOCK_RECORD_ADDR, unlock_log, sizeof unlock_log); }

void print_config(const ConfigBox_t& b, const periphConfig& c) {
  lock_printf("/**************************************************/\n");
  lock_printf("policy ver mode adv interval duty hint adc \nblock delay wait roll frun brun sflash qflash \nlight breath bfreq\n");
  lock_printf("config box: %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x\n", b.policy, b.ver, b.mode,
              b.adv, b.interval, b.duty, b.hint, b.adc, b.block, b.delay, b.wait, b.roll, b.frun, b.brun, b.sflash,
              b.qflash, b.light, b.breath, b.bfreq);
  const motorConfig& m = c.motor_conf;
  lock_printf("motor config: mode %d, fwdR %d, bwdR %d, intR %d, sft_d_cnt %d, smh_t %d, sft_val %d\n", m.mode,
              m.forwardRun, m.backwardRun, static_cast<int>(m.interval), m.shaft_detect_cnt, m.smooth_toler,
              m.shaft_adc_val);
  lock_printf("              sft_c_t %d, sft_c_cnt %d, fwd_dly %d, bwd_dly %d, sft_roll %d, timeout %d\n",
              m.shaft_curet_time, m.shaft_curet_cnt, m.fwd_det_delay, m.bwd_det_delay, m.shaft_rollback,
              m.unlock_timeout);
  const ledConfig& l = c.led_conf;
  lock_printf("LED   config: mode %d, fls_s %d fls_f %d, lgh %d, bth_d %d, bth_freq %d\n", l.mode, l.flash_slow_dura,
              l.flash_fast_dura, l.light_dura, l.breath_half_dura, l.breath_freq);
  const miscConfig& s = c.misc_conf;
  lock_printf("BT    config: adv type %d, power %d, interval %d, duty %d\n", s.bt_adv_type, s.bt_adv_power,
              s.bt_adv_interval, s.bt_adv_duty);
  lock_printf("PMU   config: type %d, vref %d, warn %d\n", c.bat_conf.type, c.bat_conf.adc_vref, c.bat_conf.low_warn);
  lock_printf("/**************************************************/\n");
}

}  // namespace

extern "C" {

// Many fields store a number of steps less one: frun 0 decodes to 10 and 255 to 2560, as the sum
// is made in int and not in a byte.
void config_box_decode(const ConfigBox_t* box, periphConfig* conf) {
  const ConfigBox_t& b = *box;
  motorConfig& m = conf->motor_conf;
  m.mode = bits(b.mode, 0, 4);
  m.forwardRun = static_cast<u16>((b.frun + 1) * 10);
  m.backwardRun = static_cast<u16>((b.brun + 1) * 10);
  m.interval = (b.wait + 1u) * 100u;
  m.shaft_detect_cnt = static_cast<u8>(bits(b.hint, 4, 4) + 1);
  m.smooth_toler = static_cast<u8>(bits(b.adc, 5, 3) + 2);
  m.shaft_adc_val = static_cast<u16>((bits(b.adc, 0, 5) + 1) * 10);
  // The fraction is cut off, so neighbouring codes share a time: codes 4 to 8 all give 1, and the
  // largest code, 31, gives 6.
  m.shaft_curet_time = static_cast<u8>(static_cast<float>(bits(b.block, 3, 5) + 1) * 0.2f);
  m.shaft_curet_cnt = static_cast<u8>((bits(b.block, 0, 3) + 1) * 2);
  m.fwd_det_delay = static_cast<u16>((bits(b.delay, 4, 4) + 1) * 25);
  m.bwd_det_delay = static_cast<u16>((bits(b.delay, 0, 4) + 1) * 25);
  m.shaft_rollback = static_cast<u16>(b.roll * 5);
  m.unlock_timeout = static_cast<u16>((bits(b.interval, 4, 4) + 1) * 200);

  ledConfig& l = conf->led_conf;
  l.mode = bits(b.hint, 0, 4);
  l.flash_slow_dura = static_cast<u16>((b.sflash + 1) * 10);
  l.flash_fast_dura = static_cast<u16>((b.qflash + 1) * 10);
  l.light_dura = static_cast<u16>((b.light + 1) * 10);
  l.breath_half_dura = static_cast<u16>((b.breath + 1) * 10);
  l.breath_freq = static_cast<u8>(b.bfreq + 1);

  conf->bat_conf.type = bits(b.mode, 6, 2);
  conf->bat_conf.adc_vref = bits(b.mode, 4, 2);
  // Not taken from the box but from a build constant, so a new box cannot move the warning level.
  conf->bat_conf.low_warn = BAT_LWAR;

  miscConfig& s = conf->misc_conf;
  s.version = b.ver;
  s.bt_adv_type = bits(b.adv, 5, 3);
  // The low bits hold a magnitude and bit 4 the sign: low five bits of 0x15 give +5, and 0x05
  // gives -5.
  const s8 power = static_cast<s8>(bits(b.adv, 0, 4));
  s.bt_adv_power = (b.adv & kAdvPowerPositive) ? power : static_cast<s8>(-power);
  s.bt_adv_interval = static_cast<u16>((bits(b.interval, 0, 4) + 1) * 100);
  s.bt_adv_duty = static_cast<u8>(b.duty + 1);
}

// Leaves policy and reserved untouched, and low_warn has no place in the box. Integer division
// drops what is not a whole step: an unlock_timeout of 500 becomes code 1, which decodes as 400.
void config_box_encode(const periphConfig* conf, ConfigBox_t* box) {
  const motorConfig& m = conf->motor_conf;
  const ledConfig& l = conf->led_conf;
  const batteryConfig& bat = conf->bat_conf;
  const miscConfig& s = conf->misc_conf;
  ConfigBox_t& b = *box;
  b.ver = s.version;
  b.mode = static_cast<u8>(field(bat.type, 6, 2) | field(bat.adc_vref, 4, 2) | field(m.mode, 0, 4));
  // The sign goes in bit 4 the way the decoder reads it back.
  const int power = s.bt_adv_power;
  b.adv = static_cast<u8>(field(s.bt_adv_type, 5, 3) | (power >= 0 ? kAdvPowerPositive : 0) |
                          field(power >= 0 ? power : -power, 0, 4));
  b.interval = static_cast<u8>(field(m.unlock_timeout / 200 - 1, 4, 4) | field(s.bt_adv_interval / 100 - 1, 0, 4));
  b.duty = static_cast<u8>(s.bt_adv_duty - 1);
  b.hint = static_cast<u8>(field(m.shaft_detect_cnt - 1, 4, 4) | field(l.mode, 0, 4));
  b.adc = static_cast<u8>(field(m.smooth_toler - 2, 5, 3) | field(m.shaft_adc_val / 10 - 1, 0, 5));
  // A time of 6 gives code 29, which decodes to 6 again. Codes 30 and 31 also decode to 6, so
  // decoding and encoding a box can change this byte without changing the time.
  b.block = static_cast<u8>(field(static_cast<int>(static_cast<float>(m.shaft_curet_time) / 0.2f - 1.0f), 3, 5) |
                            field(m.shaft_curet_cnt / 2 - 1, 0, 3));
  b.delay = static_cast<u8>(field(m.fwd_det_delay / 25 - 1, 4, 4) | field(m.bwd_det_delay / 25 - 1, 0, 4));
  b.wait = static_cast<u16>(m.interval / 100u - 1u);
  b.roll = static_cast<u8>(m.shaft_rollback / 5);
  b.frun = static_cast<u8>(m.forwardRun / 10 - 1);
  b.brun = static_cast<u8>(m.backwardRun / 10 - 1);
  b.sflash = static_cast<u8>(l.flash_slow_dura / 10 - 1);
  b.qflash = static_cast<u8>(l.flash_fast_dura / 10 - 1);
  b.light = static_cast<u8>(l.light_dura / 10 - 1);
  b.breath = static_cast<u8>(l.breath_half_dura / 10 - 1);
  b.bfreq = static_cast<u8>(l.breath_freq - 1);
}

void get_default_property(ConfigBox_t* box) {
  config_box_encode(&kDefaultPeriphConfig, box);
  box->policy = BOX_POLICY;
}

void load_property_to_config(void) {
  periphConfig conf;
  config_box_decode(&bsp_ctx.configBox, &conf);
  if (project_ctx.bsp_conf) {
    *project_ctx.bsp_conf = conf;
    QVLOGD("load config successfully");
  } else {
    QVLOGE("bsp conf null");
  }
}

s8 storeUserCfgProp(void) {
  // Callers finish their edits to bsp_ctx first, because the record is written whole and then
  // replaced by what is read back. If the flash kept the old record, the edit is gone from memory
  // too.
  record_write(&kBoardPlace, &bsp_ctx);
  // Memory shows what the flash holds, whatever the write did.
  platform_filesystem_read(USER_CFG_DATA_ADDR, &bsp_ctx, sizeof bsp_ctx);
  return 0;
}

s8 load_bsp_property(void) {
  // Records a power cut left half-written are mended from their copies before anything is read.
  record_load(&kLogPlace, unlock_log, nullptr);
  record_load(&kBoardPlace, &bsp_ctx, nullptr);
  // Any value other than the key counts as a record that was never set up, and the defaults below
  // replace its contents.
  if (bsp_ctx.saved != DATA_VFY_KEY) {
    QVLOGD("get default prop len %d", static_cast<int>(sizeof bsp_ctx));
    get_default_property(&bsp_ctx.configBox);
    // Clears the 15 entries in use; the other 5 keep what was loaded.
    memset(bsp_ctx.fp_used_attr, 0, FP_ATTR_ID_NUM * sizeof(fpContext));
    static_assert(sizeof DEFAULT_UART_SVC_ADV_NAME <= sizeof bsp_ctx.bt_adv_name);
    memcpy(bsp_ctx.bt_adv_name, DEFAULT_UART_SVC_ADV_NAME, sizeof DEFAULT_UART_SVC_ADV_NAME);
    memset(&bsp_ctx.s_date, 0, sizeof bsp_ctx.s_date);
    clearUnlockRecord();
    // The marker is set after the log is cleared and goes to flash together with the defaults. If
    // power fails before that write, the stored record still lacks the marker and the next start
    // repeats the whole setup.
    bsp_ctx.saved = DATA_VFY_KEY;
    storeUserCfgProp();
  } else {
    QVLOGD("load prop from flash");
  }
  project_ctx.bsp_ctx = &bsp_ctx;
  load_property_to_config();
  periphConfig shown;
  config_box_decode(&bsp_ctx.configBox, &shown);
  print_config(bsp_ctx.configBox, shown);
  return 0;
}

s8 update_bsp_property(const ConfigBox_t* box) {
  // The settings take effect before they are stored; ones the hardware cannot apply are refused
  // and neither stored nor applied.
  periphConfig candidate;
  config_box_decode(box, &candidate);
  if (platform_apply_board_config(&candidate) != 0) {
    QVLOGE("board configuration refused: the hardware cannot apply it");
    return -1;
  }
  // The LED engine reads its timings live from the configuration it was given: hand it the
  // working configuration, not the candidate that ends with this call.
  if (project_ctx.bsp_conf) {
    *project_ctx.bsp_conf = candidate;
    platform_apply_board_config(project_ctx.bsp_conf);
  }
  memmove(&bsp_ctx.configBox, box, sizeof bsp_ctx.configBox);  // BOX may be the record's own box
  storeUserCfgProp();
  // Decodes the box that storeUserCfgProp read back from flash, so the working configuration
  // agrees with the stored record and not merely with the box passed in.
  load_property_to_config();
  return 0;
}

void storeUnlockRecord(u16 fid) {
  read_log();
  u32 n = log_count();
  const u32 t = platform_rtc_get_sys_time();
  // Count 130 selects slot 3, at byte 2 + 6 * 3 = 20. The last slot, 126, ends at byte 763, the
  // end of the log.
  u8* slot = &unlock_log[2 + UNLOCK_PER_ITEM_LEN * (n % MAX_UNLOCK_ITEM)];
  slot[0] = static_cast<u8>(fid);
  slot[1] = 0;
  slot[2] = static_cast<u8>(t >> 24);
  slot[3] = static_cast<u8>(t >> 16);
  slot[4] = static_cast<u8>(t >> 8);
  slot[5] = static_cast<u8>(t);
  // n is 32 bits wide, so 65,535 + 1 shows up as too large for the stored count. That event went
  // to slot 3; the count becomes 127 + 4 = 131, and 131 % 127 = 4 is the next slot in turn.
  // Restarting from 0 would make a full ring look empty.
  n = n + 1 > 0xFFFFu ? kWrappedCount : n + 1;
  unlock_log[0] = static_cast<u8>(n >> 8);
  unlock_log[1] = static_cast<u8>(n);
  QVLOGD("ptr_unlock_item=%d, record timestamp = %lu", static_cast<int>(n), static_cast<unsigned long>(t));
  write_log();
}

u16 getUnlockRecordNum(void) {
  read_log();
  const u16 n = log_count();
  return n < MAX_UNLOCK_ITEM ? n : MAX_UNLOCK_ITEM;
}

u8 getUnlockRecord(u8* result, u16* record_data_len, u8 get_num) {
  read_log();
  const unsigned k = get_num ? get_num : MAX_UNLOCK_ITEM;
  const unsigned n = log_count();
  const unsigned oldest = n % MAX_UNLOCK_ITEM;
  QVLOGD("has %d records, cur_index = %d, get %d items", static_cast<int>(n), static_cast<int>(oldest),
         static_cast<int>(k));
  unsigned m = 0;
  if (n != 0 && n < MAX_UNLOCK_ITEM) {
    // A ring not yet full starts at slot 0. With 50 events stored and 10 asked for, the 10 oldest
    // are returned, not the 10 newest.
    m = k < n ? k : n;
    memcpy(result, &unlock_log[2], UNLOCK_PER_ITEM_LEN * m);
  } else if (n != 0) {
    // A full ring: the oldest event lies in the slot the next one will take.
    m = k < MAX_UNLOCK_ITEM ? k : MAX_UNLOCK_ITEM;
    // With count 131 and all records asked for, this copies slots 4 to 126 and then 0 to 3, so the
    // result runs from oldest to newest.
    for (unsigned i = 0; i < m; i++)
      memcpy(result + UNLOCK_PER_ITEM_LEN * i, &unlock_log[2 + UNLOCK_PER_ITEM_LEN * ((oldest + i) % MAX_UNLOCK_ITEM)],
             UNLOCK_PER_ITEM_LEN);
  }
  *record_data_len = static_cast<u16>(UNLOCK_PER_ITEM_LEN * m);
  return static_cast<u8>(m);
}

u8 clearUnlockRecord(void) {
  // The count is zeroed along with the slots, so the next event goes to slot 0. Nothing of the old
  // log is kept, so it is not read first.
  memset(unlock_log, 0, sizeof unlock_log);
  write_log();
  return 0;
}

}  // extern "C"
