#include "tsi.h"

#include <math.h>
#include <stdio.h>

#include "chip_irq.h"
#include "cpu_irq.h"
#include "qvlog.h"
#include "reg_access.h"
#include "vendor_support.h"

namespace {

// Tuning.
constexpr u8 up_reset_steady_num = 50;     // frames of level history for the stuck-offset reset
constexpr u32 down_reset_steady_num = 100; // low values before the baseline follows downward drift
constexpr u8 offset = 3;                   // baseline history slots in use; new values enter at offset - 1
constexpr u8 TSI_FRAME_SAMPLES = MEAN_FILTER_CNT / 4;  // data words per frame
constexpr u8 TSI_MID = 128;
constexpr u8 TSI_SPIKE_LIMIT = 64;
constexpr u8 TSI_GAIN = 1;
constexpr u8 TSI_SV_THRESHOLD = 3;
constexpr u8 TSI_STUCK_RISE = 10;
constexpr u32 TSI_STUCK_VARIANCE = 4;
constexpr u8 TSI_WAKE_BASELINE_RISE = 10;
constexpr u8 TSI_BASE_CODE_INIT = 0x3F;
constexpr u8 TSI_BASE_CODE_STEPS = 63;
constexpr u8 TSI_COARSE_ROUNDS = 10;
constexpr u8 TSI_QUICK_READS = 10;
constexpr u32 TSI_SETTLE = 1000;
constexpr u8 TSI_RECAL_LOW = 124, TSI_RECAL_HIGH = 132;
constexpr u8 TSI_PRINT_ROWS = 10;
constexpr u8 TSI_BASELINE_INIT = 0x80;

constexpr u8 tsi_sens[TSI_CHANNELS] = {10, 14, 16, 16, 10, 10, 15, 14, 18, 12, 12, 10, 10, 10, 12, 12};
constexpr u8 tsi_wakeup_sens[TSI_CHANNELS] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

static_assert(TSI_FRAME_SAMPLES <= TSI_SAMPLE_SLOTS, "a frame fits the sample area");
static_assert(offset >= 1 && offset <= TSI_OFFSETBOX_DEPTH, "history slot inside the box");

// Driver state; logical channel i reads hardware channel CH_DR_FLG[i].
u8 CH_DR_FLG[TSI_KEYS];
u8 tsi_key_count;  // logical channels the mask gave (at most 12)
u32 CH_DATA_BUF1[TSI_KEYS][TSI_SAMPLE_SLOTS];
// The interrupt keeps collecting the next frame into CH_DATA_BUF1 while the lock task filters,
// so a finished frame is copied here at once and the task takes it from here under masking.
u32 tsi_ready_frame[TSI_KEYS][TSI_FRAME_SAMPLES];
u8 CH_DATA_Val[TSI_KEYS];
u8 offsetbox[TSI_KEYS][TSI_OFFSETBOX_DEPTH];
u8 CH_DATA_Val_Buf[TSI_KEYS][up_reset_steady_num];
u32 CH_COURSE_DATA[TSI_KEYS];
u32 LowSteadyCount[TSI_KEYS];
u8 Flag_LastLowSteady[TSI_KEYS];
u32 CHx_DATA_OLD[TSI_CHANNELS];
u8 MAX_channel_Old = 0xFF;
volatile u8 TSI_ISR_cnt;
volatile u8 TSI_SCAN_MAX;
volatile u8 TSI_SCAN_FINISH_FALG;

u8 sens_of(u8 i) { return tsi_sens[CH_DR_FLG[i]]; }
u8 sat8(u32 v) { return v > 0xFF ? 0xFF : static_cast<u8>(v); }
u8 reading(u8 hw) { return static_cast<u8>(reg_read32(TSI_DR_ADDR(hw)) & 0xFFu); }

// A calibration starts the signal path afresh: levels, drift counts and reported keys
// measured against the old baselines mean nothing against the new ones.
void reset_tracking() {
  for (u8 i = 0; i < TSI_KEYS; i++) {
    for (u8& v : CH_DATA_Val_Buf[i]) v = 0;
    LowSteadyCount[i] = 0;
    Flag_LastLowSteady[i] = 0;
  }
  for (u32& old : CHx_DATA_OLD) old = 0;
  MAX_channel_Old = 0xFF;
}

void build_channel_map(u16 mask) {
  tsi_key_count = 0;
  for (u8 ch = 0; ch < TSI_CHANNELS && tsi_key_count < TSI_KEYS; ch++)
    if (mask & (1u << ch)) CH_DR_FLG[tsi_key_count++] = ch;
}

// Power control block: clear its status flags and leave the NVRAM write state idle.
void PCI_Clear_Status() { reg_write32(PCI_SR_ADDR, 0xFFFFFFFFu); }
void Nvram_Write_Idle() { reg_write32(PCI_NVRAM_CR_ADDR, 0); }

void nvram_restore_offsetbox() {
  u8* dst = &offsetbox[0][0];
  for (u32 k = 0; k < TSI_OFFSETBOX_BYTES; k++) dst[k] = reg_read8(TSI_NVRAM_ADDR + k);
}

void pulse_controller_clock() {
  reg_set32(TSI_CPM_CTRL_ADDR, TSI_CPM_CTRL_BIT);
  reg_clear32(TSI_CPM_CTRL_ADDR, TSI_CPM_CTRL_BIT);
}

void start_normal_scanning(u16 mask) {
  reg_set32(TSI_REG(TSI_CR_OFFSET), TSI_CR_EN);
  reg_write32(TSI_REG(TSI_CHEN_OFFSET), mask | TSI_CHEN_NORMAL);
  reg_write32(TSI_REG(TSI_CALR_OFFSET), TSI_CALR_CALIBRATE);
  reg_write32(TSI_REG(TSI_SCR_OFFSET), TSI_SCR_NORMAL);
}

// Calibration done: scans are taken by the interrupt from here on.
void arm_scan_interrupt() {
  TSI_SCAN_MAX = TSI_FRAME_SAMPLES;
  TSI_ISR_cnt = 0;
  TSI_SCAN_FINISH_FALG = 0;
  TSI_Interrupt_Open();
  NVIC_Init(3, 3, TSI_IRQn, 2);
}

void clear_status_flag(u32 flag) {
  for (u32 v; (v = reg_read32(TSI_REG(TSI_SR_OFFSET)) & flag) != 0;) reg_write32(TSI_REG(TSI_SR_OFFSET), v);
}

void store_sample(u8 slot) {
  for (u8 i = 0; i < tsi_key_count; i++) CH_DATA_BUF1[i][slot] = reg_read32(TSI_DR_ADDR(CH_DR_FLG[i]));
}

// The filters see a channel's first eight data words as 32 little-endian bytes.
void frame_bytes(const u32* words, u8 out[MEAN_FILTER_CNT]) {
  for (u8 w = 0; w < TSI_FRAME_SAMPLES; w++)
    for (u8 b = 0; b < 4; b++) out[4 * w + b] = static_cast<u8>(words[w] >> (8 * b));
}

u8 average(const u8* v, u8 n) {
  u32 sum = 0;
  for (u8 k = 0; k < n; k++) sum += v[k];
  return n ? static_cast<u8>(sum / n) : u8{0};
}

// v * gain * e^(v / b - 1), single precision as the FPU has it; only the low 8 bits are kept.
u8 gain_transform(u8 v, u8 gain, u8 b) {
  const float x = static_cast<float>(v) * gain * expf(static_cast<float>(v) / static_cast<float>(b) - 1.0f);
  if (!(x >= 0.0f)) return 0;  // 0 / 0 with a zero baseline
  if (x >= 4294967040.0f) return 0xFF;
  return static_cast<u8>(static_cast<u32>(x));
}

void baseline_accept(u8 ch, u8 value) {
  for (u8 k = 0; k + 1 < offset; k++) offsetbox[ch][k] = offsetbox[ch][k + 1];
  offsetbox[ch][offset - 1] = value;
  CH_DATA_Val[ch] = sat8(static_cast<u32>(sens_of(ch)) + value);
}

// Baseline tracking on one frame's untransformed averages: a steady frame moves its average into
// the history; downward drift is followed once enough low values have been seen in a row.
void CalculateSV(const u8* v, u8 n, u8 ch) {
  const int b = offsetbox[ch][0];
  enum { STEADY, TOUCHED, LOW } state = STEADY;
  u32 low = 0;
  for (u8 k = 0; k < n; k++) {
    if (v[k] >= b + TSI_SV_THRESHOLD) {
      state = TOUCHED;
    } else if (v[k] <= b - TSI_SV_THRESHOLD) {
      state = LOW;
      low++;
    }
  }
  if (state == STEADY) {
    baseline_accept(ch, average(v, n));
  } else if (state == LOW) {
    LowSteadyCount[ch] = Flag_LastLowSteady[ch] ? LowSteadyCount[ch] + low : low;
    if (LowSteadyCount[ch] >= down_reset_steady_num) baseline_accept(ch, average(v, n));
  }
  Flag_LastLowSteady[ch] = low != 0;
}

// A level that sits well above the baseline without moving is an offset, not a finger.
void Reset_steady(u8 ch, u8 level) {
  u8* h = CH_DATA_Val_Buf[ch];
  for (u8 k = 0; k + 1 < up_reset_steady_num; k++) h[k] = h[k + 1];
  h[up_reset_steady_num - 1] = level;
  u32 sum = 0;
  for (u8 k = 0; k < up_reset_steady_num; k++) sum += h[k];
  const u32 m = sum / up_reset_steady_num;
  u32 sq = 0;
  for (u8 k = 0; k < up_reset_steady_num; k++) {
    const int d = static_cast<int>(h[k]) - static_cast<int>(m);
    sq += static_cast<u32>(d * d);
  }
  const u32 variance = sq / up_reset_steady_num;
  if (m >= offsetbox[ch][0] + static_cast<u32>(TSI_STUCK_RISE) && variance < TSI_STUCK_VARIANCE) {
    lock_printf("  mm = %x\r\n", static_cast<unsigned>(m));
    for (u8 k = 0; k < TSI_OFFSETBOX_DEPTH; k++) offsetbox[ch][k] = static_cast<u8>(m);
  }
}

// Filtered frame level of logical channel i from its eight data words.
u8 channel_level(u8 i, const u32* words) {
  u8 src[MEAN_FILTER_CNT];
  u8 out[TSI_FILTERED];
  frame_bytes(words, src);
  mean_filter_2(src, out, MEAN_FILTER_K, MEAN_FILTER_CNT, TSI_SPIKE_LIMIT, TSI_GAIN, TSI_MID, i);
  return average(out, TSI_FILTERED);
}

}  // namespace

extern "C" {

void mean_filter_2(u8* src, u8* dst, u8 K, u8 CNT, u8 limit, u8 gain, u8 mid, u8 ch) {
  if (K == 0 || CNT <= K || static_cast<u32>(CNT - K) > TSI_FILTERED || ch >= TSI_KEYS) return;
  auto spike = [&](u8 v) { return (v > mid ? v - mid : mid - v) >= limit; };
  if (spike(src[0])) src[0] = mid;
  for (u8 k = 1; k < CNT; k++)
    if (spike(src[k])) src[k] = src[k - 1];
  const u8 n = static_cast<u8>(CNT - K);
  u8 averaged[TSI_FILTERED];
  for (u8 j = 0; j < n; j++) {
    u32 sum = 0;
    for (u8 k = 0; k < K; k++) sum += src[j + k];
    averaged[j] = static_cast<u8>(sum / K);
  }
  const u8 b = offsetbox[ch][0];
  for (u8 j = 0; j < n; j++) dst[j] = gain_transform(averaged[j], gain, b);
  CalculateSV(averaged, n, ch);
}

void offsetbox_init(void) {
  u8* p = &offsetbox[0][0];
  for (u32 k = 0; k < TSI_OFFSETBOX_BYTES; k++) p[k] = TSI_BASELINE_INIT;
}

void tsi_delay(u32 n) {
  u32 i = n;
  do {
    __asm__ volatile("" ::: "memory");
  } while (i-- != 0);
}

void TSI_Interrupt_Open(void) { reg_set32(TSI_REG(TSI_IER_OFFSET), TSI_IER_EOS); }
void TSI_Interrupt_Close(void) { reg_clear32(TSI_REG(TSI_IER_OFFSET), TSI_IER_EOS | TSI_IER_AWD); }
void TSI_Disable(void) { reg_write32(TSI_REG(TSI_CHEN_OFFSET), TSI_CHEN_NORMAL); }

void Clear_AWD_IRQ_flag(void) {
  reg_write32(TSI_REG(TSI_SR_OFFSET), TSI_SR_AWD);
  reg_write32(TSI_REG(TSI_SR_OFFSET), TSI_SR_EOS);
}

void TSI_ClearScanFinishStatus(void) { clear_status_flag(TSI_SR_EOS); }

void TSI_WaitScanFinishStatus(void) {
  while (!(reg_read32(TSI_REG(TSI_SR_OFFSET)) & TSI_SR_EOS)) {
  }
}

u8 Save_TSI_Threshold_Val_NVRAM(const u8* src, u32 len) {
  for (u32 k = 0; k < len; k++) reg_write8(TSI_NVRAM_ADDR + k, src[k]);
  return 1;
}

void TSI_Init(u16 mask) {
  offsetbox_init();
  reset_tracking();
  PCI_Clear_Status();
  Nvram_Write_Idle();
  build_channel_map(mask);

  pulse_controller_clock();
  for (u8 i = 0; i < tsi_key_count; i++) reg_write8(TSI_BCR_ADDR(CH_DR_FLG[i]), TSI_BASE_CODE_INIT);
  start_normal_scanning(mask);
  tsi_delay(TSI_SETTLE);

  // Base codes: bring each reading down to mid-scale.
  for (u8 i = 0; i < tsi_key_count; i++) {
    const u8 hw = CH_DR_FLG[i];
    u8 code = TSI_BASE_CODE_INIT;
    for (u8 step = 0; step < TSI_BASE_CODE_STEPS; step++) {
      tsi_delay(TSI_SETTLE);
      if (reading(hw) <= TSI_MID) break;
      reg_write8(TSI_BCR_ADDR(hw), --code);
    }
  }

  // Coarse levels: the highest data word over ten rounds.
  TSI_WaitScanFinishStatus();
  for (u8 i = 0; i < tsi_key_count; i++) CH_COURSE_DATA[i] = 0;
  for (u8 round = 0; round < TSI_COARSE_ROUNDS; round++) {
    tsi_delay(TSI_SETTLE);
    for (u8 i = 0; i < tsi_key_count; i++) {
      const u32 w = reg_read32(TSI_DR_ADDR(CH_DR_FLG[i]));
      if (w > CH_COURSE_DATA[i]) CH_COURSE_DATA[i] = w;
    }
  }
  for (u8 i = 0; i < tsi_key_count; i++) reg_write8(TSI_CLR_ADDR(CH_DR_FLG[i]), static_cast<u8>(CH_COURSE_DATA[i]));

  // First frame by polling gives the starting thresholds.
  reg_clear32(TSI_REG(TSI_CALR_OFFSET), TSI_CALR_RUN_BIT);
  TSI_ClearScanFinishStatus();
  for (u8 s = 0; s < TSI_FRAME_SAMPLES; s++) {
    TSI_WaitScanFinishStatus();
    store_sample(s);
    TSI_ClearScanFinishStatus();
  }
  for (u8 i = 0; i < tsi_key_count; i++)
    CH_DATA_Val[i] = sat8(static_cast<u32>(channel_level(i, CH_DATA_BUF1[i])) + sens_of(i));

  arm_scan_interrupt();
}

void TSI_IRQHandler(void) {
  const u32 status = reg_read32(TSI_REG(TSI_SR_OFFSET));
  if (status & TSI_SR_AWD) clear_status_flag(TSI_SR_AWD);
  if (!(status & TSI_SR_EOS)) return;
  if (TSI_ISR_cnt >= TSI_SCAN_MAX) {
    // This scan stays flagged, so the handler runs again and stores it as the next frame's first.
    for (u8 i = 0; i < tsi_key_count; i++)
      for (u8 s = 0; s < TSI_FRAME_SAMPLES; s++) tsi_ready_frame[i][s] = CH_DATA_BUF1[i][s];
    TSI_SCAN_FINISH_FALG = 1;
    TSI_ISR_cnt = 0;
    return;
  }
  store_sample(TSI_ISR_cnt);
  clear_status_flag(TSI_SR_EOS);
  TSI_ISR_cnt = static_cast<u8>(TSI_ISR_cnt + 1);
}

u8 TSI_Key_Data(void) {
  static u32 frame[TSI_KEYS][TSI_FRAME_SAMPLES];
  const u32 primask = cpu_irq_save();
  if (!TSI_SCAN_FINISH_FALG) {
    cpu_irq_restore(primask);
    return TSI_NO_NEWS;
  }
  TSI_SCAN_FINISH_FALG = 0;
  for (u8 i = 0; i < tsi_key_count; i++)
    for (u8 s = 0; s < TSI_FRAME_SAMPLES; s++) frame[i][s] = tsi_ready_frame[i][s];
  cpu_irq_restore(primask);

  int delta[TSI_KEYS];
  for (u8 i = 0; i < tsi_key_count; i++) {
    const u8 filtered = channel_level(i, frame[i]);
    Reset_steady(i, filtered);
    int level = filtered;
    if (i == MAX_channel_Old) level += sens_of(i) / 4;  // release hysteresis
    delta[i] = level > CH_DATA_Val[i] ? level - CH_DATA_Val[i] : 0;
  }

  // A delta counts while it fits a signed byte: 1 to 127.
  auto counts = [&](u8 i) { return delta[i] > 0 && delta[i] < 128; };
  u8 key = 0xFF;
  for (u8 i = 0; i < tsi_key_count; i++)
    if (counts(i) && (key == 0xFF || delta[i] > delta[key])) key = i;
  if (MAX_channel_Old < tsi_key_count && counts(MAX_channel_Old)) key = MAX_channel_Old;
  MAX_channel_Old = key;

  if (key == 0xFF) {
    for (u32& old : CHx_DATA_OLD) old = 0;
    return TSI_NO_KEY;
  }
  for (u8 i = 0; i < TSI_CHANNELS; i++)
    if (i != key) CHx_DATA_OLD[i] = 0;
  if (CHx_DATA_OLD[key]) return TSI_NO_NEWS;
  CHx_DATA_OLD[key] = 1;
  return CH_DR_FLG[key];
}

void Config_TSI_Lowpower_Wakeup(u16 mask) {
  for (u8 i = 0; i < tsi_key_count; i++) {
    if (offsetbox[i][3] < TSI_RECAL_LOW || offsetbox[i][3] > TSI_RECAL_HIGH) {
      TSI_Init(mask);
      break;
    }
  }
  Save_TSI_Threshold_Val_NVRAM(&offsetbox[0][0], TSI_OFFSETBOX_BYTES);

  for (u8 w = 0; w < TSI_CHANNELS / 4; w++) {
    u32 v = 0;
    for (u8 k = 0; k < 4; k++) v |= static_cast<u32>(tsi_wakeup_sens[4 * w + k] & 0x3Fu) << (8 * k);
    reg_write32(TSI_WTHR_ADDR(4u * w), v);
  }
  reg_set32(TSI_REG(TSI_CR_OFFSET), TSI_CR_LOWPOWER);
  reg_write32(TSI_REG(TSI_LPCR_OFFSET), TSI_LPCR_LOWPOWER);
  reg_write32(TSI_REG(TSI_CALR_OFFSET), TSI_CALR_LOWPOWER);
  reg_write32(TSI_REG(TSI_CHEN_OFFSET), (mask & TSI_CHEN_MASK) | TSI_CHEN_LOWPOWER);
  reg_write32(TSI_REG(TSI_SCR_OFFSET), TSI_SCR_LOWPOWER);
  reg_clear32(TSI_REG(TSI_IER_OFFSET), TSI_IER_EOS);
  reg_set32(TSI_REG(TSI_IER_OFFSET), TSI_IER_AWD);
  NVIC_Init(3, 3, TSI_IRQn, 2);
}

void TSI_Wakeup_Re_init(u16 mask) {
  nvram_restore_offsetbox();
  build_channel_map(mask);

  // The clock pulse resets the controller; calibration results are kept across it.
  u8 base_code[TSI_KEYS], coarse[TSI_KEYS];
  for (u8 i = 0; i < tsi_key_count; i++) {
    base_code[i] = reg_read8(TSI_BCR_ADDR(CH_DR_FLG[i]));
    coarse[i] = reg_read8(TSI_CLR_ADDR(CH_DR_FLG[i]));
  }
  pulse_controller_clock();
  start_normal_scanning(mask);
  for (u8 i = 0; i < tsi_key_count; i++) {
    reg_write8(TSI_BCR_ADDR(CH_DR_FLG[i]), base_code[i]);
    reg_write8(TSI_CLR_ADDR(CH_DR_FLG[i]), coarse[i]);
  }

  reg_clear32(TSI_REG(TSI_CALR_OFFSET), TSI_CALR_RUN_BIT);
  TSI_ClearScanFinishStatus();
  arm_scan_interrupt();
  reg_clear32(TSI_REG(TSI_IER_OFFSET), TSI_IER_AWD);

  for (u8 i = 0; i < tsi_key_count; i++) {
    offsetbox[i][0] = sat8(static_cast<u32>(offsetbox[i][0]) + TSI_WAKE_BASELINE_RISE);
    CH_DATA_Val[i] = sat8(static_cast<u32>(offsetbox[i][0]) + sens_of(i));
  }
}

u32 Get_Channel_Data(u16 mask) {
  build_channel_map(mask);
  u32 sum[TSI_KEYS] = {};
  for (u8 r = 0; r < TSI_QUICK_READS; r++) {
    tsi_delay(TSI_SETTLE);
    for (u8 i = 0; i < tsi_key_count; i++) sum[i] += reading(CH_DR_FLG[i]);
  }
  nvram_restore_offsetbox();
  u32 result = 1;
  for (u8 i = 0; i < tsi_key_count; i++) {
    CH_DATA_Val[i] = sat8(static_cast<u32>(sens_of(i) / 2) + offsetbox[i][0]);
    if (sum[i] / TSI_QUICK_READS > CH_DATA_Val[i]) result = 0;
  }
  return result;
}

void tsi_data_Print(void) {
  if (!TSI_SCAN_FINISH_FALG) return;
  for (u8 row = 0; row < TSI_PRINT_ROWS; row++) {
    char line[TSI_KEYS * 4 + 3];
    int at = 0;
    for (u8 i = 0; i < TSI_KEYS; i++)
      at += snprintf(line + at, sizeof line - static_cast<unsigned>(at), "%02x  ",
                     static_cast<unsigned>(CH_DATA_BUF1[i][row] & 0xFFu));
    lock_printf("%s\r\n", line);
  }
}

}  // extern "C"
