// Real-time clock of the power-management block: a day counter (day 1 = 1970-01-01) with hour,
// minute and second, an alarm and event interrupts; and the calendar <-> day-counter helpers.
#pragma once
#include <stdint.h>

#include "chip_regs.h"
#include "lock_types.h"

// RTC register block (eight 32-bit registers) at PMURTC_BASE_ADDR.
#define RTC_PRT1R_ADDR (PMURTC_BASE_ADDR + 0x00u)   // day counter value to load
#define RTC_PRT2R_ADDR (PMURTC_BASE_ADDR + 0x04u)   // time of day to load
#define RTC_PRA1R_ADDR (PMURTC_BASE_ADDR + 0x08u)   // alarm day
#define RTC_PRA2R_ADDR (PMURTC_BASE_ADDR + 0x0Cu)   // alarm hour, minute, second
#define RTC_PRTCR_ADDR (PMURTC_BASE_ADDR + 0x10u)   // current time, read only
#define RTC_PRC1R_ADDR (PMURTC_BASE_ADDR + 0x14u)   // control and status
#define RTC_PRENR_ADDR (PMURTC_BASE_ADDR + 0x18u)   // clock-source enable
#define RTC_PRKEYR_ADDR (PMURTC_BASE_ADDR + 0x1Cu)  // write key

// Value that must be written to RTC_PRKEYR before each change of RTC_PRC1R's control fields.
#define RTC_KEY_VALUE 0x5AA5C33Cu

// RTC_PRT2R / RTC_PRA2R fields.
#define RTC_HOUR_SHIFT 16u
#define RTC_MINUTE_SHIFT 8u
#define RTC_HOUR_MASK 0x1Fu
#define RTC_MINUTE_MASK 0x3Fu
#define RTC_SECOND_MASK 0x3Fu
#define AlaD_en 0x00008000u  // RTC_PRA1R
#define AlaD_MASK 0x00007FFFu
#define AlaH_en 0x00800000u  // RTC_PRA2R
#define AlaM_en 0x00008000u
#define AlaS_en 0x00000080u

// RTC_PRTCR fields.
#define RTC_PRTCR_DAY_SHIFT 17u
#define RTC_PRTCR_DAY_MASK 0x7FFFu
// The calendar the counter holds: day 1 (1970-01-01) to day 32,767 (2059-09-17); the last UNIX
// second it can hold is the end of that day.
#define RTC_DAY_MAX RTC_PRTCR_DAY_MASK
#define RTC_UNIX_TIME_MAX ((RTC_DAY_MAX - 1u) * 86400u + 86399u)
#define RTC_PRTCR_HOUR_SHIFT 12u
#define RTC_PRTCR_MINUTE_SHIFT 6u

// RTC_PRC1R bits.
#define RTC_Dir 0x00000001u
#define RCNT_WEN 0x00000002u
#define Cntupdate_en 0x00000004u
#define WCLK_DIV_SHIFT 3u
#define WCLK_DIV_MASK 0x000000F8u
#define RTC_SEL_SHIFT 8u
#define RTC_SEL_MASK 0x00000300u
#define RTC_SEL_LOAD_TIME 1u  // load RTC_PRT1R / RTC_PRT2R into the counters
#define RTC_SEL_ALARM 2u      // take RTC_PRA1R / RTC_PRA2R as the alarm
#define CLK_32KHz_intf 0x00010000u
#define CLK_1KHz_intf 0x00020000u
#define Ala_intf 0x00040000u
#define Sec_intf 0x00080000u
#define Min_intf 0x00100000u
#define Hou_intf 0x00200000u
#define Day_intf 0x00400000u
#define RTC_INTF_MASK 0x007F0000u
#define CLK_32KHz_IEN 0x01000000u
#define CLK_1KHz_IEN 0x02000000u
#define Ala_IEN 0x04000000u
#define Sec_IEN 0x08000000u
#define Min_IEN 0x10000000u
#define Hou_IEN 0x20000000u
#define Day_IEN 0x40000000u

// 32.768 kHz oscillator registers of the power-control block (PMU_BASE_ADDR).
#define PMU_OSC32K_CR_ADDR (PMU_BASE_ADDR + 0x20u)      // oscillator control
#define PMU_OSC32K_SR_ADDR (PMU_BASE_ADDR + 0x24u)      // oscillator status
#define PMU_CLK_CR_ADDR (PMU_BASE_ADDR + 0x28u)         // block clock register
#define PMU_OSC32K_TRIM_ADDR (PMU_BASE_ADDR + 0x2Cu)    // oscillator trim
#define PMU_OSC32K_SR_START 0x00040001u
#define PMU_OSC32K_SR_STABLE 0x80000001u

// Alarm modes of RTC_SetAlarm.
#define DAY_ALARM 1
#define HOUR_ALARM 2
#define MINUTE_ALARM 3
#define SECOND_ALARM 4
#define ALL_ALARM 5

// Calendar date and time; weeks is the day of the week, 1 = Monday ... 7 = Sunday.
typedef struct {
  uint16_t years;
  uint8_t months;
  uint8_t days;
  uint8_t weeks;
  uint8_t hours;
  uint8_t minutes;
  uint8_t seconds;
} t_ctimes;

// Time record of the RTC. Named tm_rtc rather than tm: in C++ a typedef tm would collide with the
// C library's struct tm wherever <time.h> is visible (test code, C++ library headers).
typedef struct {
  uint16_t day;  // day counter, day 1 = 1970-01-01
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
} tm_rtc;

static_assert(sizeof(t_ctimes) == 8, "t_ctimes is 8 bytes");
static_assert(sizeof(tm_rtc) == 6, "tm_rtc is 6 bytes");

// Every RTC event the interrupt handler acknowledged, as RTC_PRC1R flag bits (accumulated).
extern volatile uint32_t g_rtc_int_sta;

uint16_t Get_Days(t_ctimes init_time);
void Set_Time(t_ctimes init_stamp_time, tm_rtc* rtc_times);
void Get_Time(t_ctimes* current_stamp_time, tm_rtc rtc_times);

void RTC_Init(uint8_t clk_sel);
void RTC_SetTime(tm_rtc t);
void RTC_GetTime(tm_rtc* t);
void RTC_SetAlarm(tm_rtc t, uint8_t AlarmMod);

extern "C" void PMU_RTC_IRQHandler(void);
