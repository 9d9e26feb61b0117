#include "rtc.h"

#include "chip_irq.h"
#include "qvlog.h"
#include "reg_access.h"
#include "sys_clock.h"
#include "time_conv.h"
#include "vendor_support.h"

volatile uint32_t g_rtc_int_sta = 0;

namespace {

// Day of the week by day counter mod 7 (day 1 = 1970-01-01, a Thursday).
constexpr uint8_t week_table[7] = {3, 4, 5, 6, 7, 1, 2};

// Pending events in the handler's order, with their interrupt enables.
struct RtcEvent {
  uint32_t flag;
  uint32_t enable;
};
constexpr RtcEvent kEvents[] = {
    {Ala_intf, Ala_IEN}, {Day_intf, Day_IEN}, {Hou_intf, Hou_IEN}, {Min_intf, Min_IEN}, {Sec_intf, Sec_IEN},
};

// Changes control fields of RTC_PRC1R behind the key. The event flags are written as 0 so that a
// pending event is not cleared by the write-back.
void rtc_control_update(uint32_t clear, uint32_t set) {
  const uint32_t v = reg_read32(RTC_PRC1R_ADDR) & ~RTC_INTF_MASK;
  reg_write32(RTC_PRKEYR_ADDR, RTC_KEY_VALUE);
  reg_write32(RTC_PRC1R_ADDR, (v & ~clear) | set);
}

void rtc_select(uint32_t op) { rtc_control_update(RTC_SEL_MASK, (op << RTC_SEL_SHIFT) & RTC_SEL_MASK); }

// 32.768 kHz crystal start in the power-control block; waits without limit for it to settle.
void rtc_start_osc32k() {
  constexpr uint32_t kControlSteps[] = {0x40000000u, 0x80000000u, 0xC0000000u, 0xC000003Fu};
  for (uint32_t v : kControlSteps) reg_write32(PMU_OSC32K_CR_ADDR, v);
  reg_write32(PMU_OSC32K_SR_ADDR, PMU_OSC32K_SR_START);
  while ((reg_read32(PMU_OSC32K_SR_ADDR) & PMU_OSC32K_SR_STABLE) != PMU_OSC32K_SR_STABLE) {
  }
  reg_set32(PMU_CLK_CR_ADDR, 0x80770000u);
  reg_write32(PMU_OSC32K_TRIM_ADDR, 0x84u);
  reg_write32(RTC_PRENR_ADDR, 0x100u);
  reg_write32(RTC_PRENR_ADDR, 0x300u);
}

}  // namespace

uint16_t Get_Days(t_ctimes init_time) {
  return static_cast<uint16_t>(days_since_epoch(init_time.years, init_time.months, init_time.days) + 1);
}

void Set_Time(t_ctimes init_stamp_time, tm_rtc* rtc_times) {
  if (init_stamp_time.years <= 1970 || init_stamp_time.years >= 2050) init_stamp_time.years = 1970;
  rtc_times->day = Get_Days(init_stamp_time);
  rtc_times->hour = init_stamp_time.hours;
  rtc_times->minute = init_stamp_time.minutes;
  rtc_times->second = init_stamp_time.seconds;
}

void Get_Time(t_ctimes* current_stamp_time, tm_rtc rtc_times) {
  int year = 1970, mon = 1, mday = 1;
  // Day 0 is not a valid counter value; it is read as day 1.
  date_of_epoch_day(rtc_times.day ? rtc_times.day - 1u : 0u, &year, &mon, &mday);
  current_stamp_time->years = static_cast<uint16_t>(year);
  current_stamp_time->months = static_cast<uint8_t>(mon);
  current_stamp_time->days = static_cast<uint8_t>(mday);
  current_stamp_time->weeks = week_table[rtc_times.day % 7];
  current_stamp_time->hours = rtc_times.hour;
  current_stamp_time->minutes = rtc_times.minute;
  current_stamp_time->seconds = rtc_times.second;
}

void RTC_Init(uint8_t clk_sel) {
  if (clk_sel == 0) rtc_start_osc32k();
  uint32_t div = g_sys_clk / 10000000u;
  if (div != 0) div--;
  NVIC_Init(3, 3, PMU_RTC_IRQn, 2);
  rtc_control_update(WCLK_DIV_MASK | RTC_Dir, (div << WCLK_DIV_SHIFT) & WCLK_DIV_MASK);
}

void RTC_SetTime(tm_rtc t) {
  reg_write32(RTC_PRT1R_ADDR, t.day);
  reg_write32(RTC_PRT2R_ADDR, (uint32_t{t.hour} << RTC_HOUR_SHIFT) + (uint32_t{t.minute} << RTC_MINUTE_SHIFT) + t.second);
  rtc_select(RTC_SEL_LOAD_TIME);
}

void RTC_GetTime(tm_rtc* t) {
  const uint32_t v = reg_read32(RTC_PRTCR_ADDR);  // one read: the fields are never torn
  t->day = static_cast<uint16_t>((v >> RTC_PRTCR_DAY_SHIFT) & RTC_PRTCR_DAY_MASK);
  t->hour = static_cast<uint8_t>((v >> RTC_PRTCR_HOUR_SHIFT) & RTC_HOUR_MASK);
  t->minute = static_cast<uint8_t>((v >> RTC_PRTCR_MINUTE_SHIFT) & RTC_MINUTE_MASK);
  t->second = static_cast<uint8_t>(v & RTC_SECOND_MASK);
}

void RTC_SetAlarm(tm_rtc t, uint8_t AlarmMod) {
  const uint32_t day = (t.day & AlaD_MASK) | AlaD_en;
  const uint32_t hour = ((uint32_t{t.hour} & RTC_HOUR_MASK) << RTC_HOUR_SHIFT) | AlaH_en;
  const uint32_t minute = ((uint32_t{t.minute} & RTC_MINUTE_MASK) << RTC_MINUTE_SHIFT) | AlaM_en;
  const uint32_t second = (uint32_t{t.second} & RTC_SECOND_MASK) | AlaS_en;
  switch (AlarmMod) {
    case DAY_ALARM: reg_write32(RTC_PRA1R_ADDR, day); break;
    case HOUR_ALARM: reg_write32(RTC_PRA2R_ADDR, hour); break;
    case MINUTE_ALARM: reg_write32(RTC_PRA2R_ADDR, minute); break;
    case SECOND_ALARM: reg_write32(RTC_PRA2R_ADDR, second); break;
    case ALL_ALARM:
      reg_write32(RTC_PRA1R_ADDR, day);
      reg_write32(RTC_PRA2R_ADDR, hour | minute | second);
      lock_printf("t.day = %d\r\n", t.day);
      lock_printf("t.hour = %d\r\n", t.hour);
      lock_printf("t.minute = %d\r\n", t.minute);
      lock_printf("t.second = %d\r\n", t.second);
      break;
    default: break;  // arms nothing, yet the interrupt is enabled below
  }
  rtc_control_update(RTC_SEL_MASK, (RTC_SEL_ALARM << RTC_SEL_SHIFT) | Ala_IEN);
  lock_printf("RTC->RTC_PRC1R = %08x\r\n", (unsigned)reg_read32(RTC_PRC1R_ADDR));
}

extern "C" void PMU_RTC_IRQHandler(void) {
  const uint32_t v = reg_read32(RTC_PRC1R_ADDR);
  bool handled = false;
  for (const RtcEvent& e : kEvents) {
    if ((v & e.flag) && (v & e.enable)) {
      // Only this flag is written as 1; the other flags read back pending must stay pending.
      reg_write32(RTC_PRC1R_ADDR, (v & ~RTC_INTF_MASK) | e.flag);
      g_rtc_int_sta = g_rtc_int_sta | e.flag;
      if (e.flag == Ala_intf) lock_printf("RTC Alarm\r\n");
      handled = true;
    }
  }
  if (!handled) {
    // Nothing pending: the alarm woke the chip from sleep; disarm it.
    lock_printf("\r\nRTC alarm wakeup from sleep mode\r\n");
    rtc_control_update(Ala_IEN | RTC_Dir, 0);
  }
}
