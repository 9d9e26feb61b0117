// RTC calendar helpers, register values written and read, alarm modes and the interrupt handler,
// against the simulated RTC block.
#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "board.h"
#include "chip_irq.h"
#include "clock_power.h"
#include "rtc.h"

namespace {

// Tests the RTC driver in two ways: the calendar helpers as plain functions, and the register
// functions and interrupt handler against a simulated board. The fixture collects UART output in
// console and reads the register log to see which values were written and in what order. Tests
// that need time to pass advance the board with run_for, and they call the interrupt handler
// themselves.
class Rtc : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board.power_on());
    board.on_uart_tx([this](uint8_t c) { console += static_cast<char>(c); });
    // These globals live outside the board, so a new Board does not reset them. The handler adds
    // to g_rtc_int_sta, and RTC_Init takes its divider from g_sys_clk.
    g_rtc_int_sta = 0;
    g_sys_clk = 150000000u;
  }
  uint32_t prc1r() { return board.regs().peek(RTC_PRC1R_ADDR); }
  // Values written to ADDR since logging began.
  std::vector<uint32_t> writes(uint32_t addr) {
    std::vector<uint32_t> out;
    for (const auto& a : board.regs().log_of(addr))
      if (a.write) out.push_back(a.value);
    return out;
  }
  // True when every write of RTC_PRC1R that changed a control field came right after the key.
  bool control_writes_keyed() {
    // A key write arms the flag and the next RTC_PRC1R write uses it up, so two control writes
    // after one key fail. A wrong key value disarms it, and writes to other registers in between
    // leave it alone.
    bool keyed = false;
    for (const auto& a : board.regs().log()) {
      if (!a.write) continue;
      if (a.addr == RTC_PRKEYR_ADDR) keyed = a.value == RTC_KEY_VALUE;
      if (a.addr == RTC_PRC1R_ADDR) {
        if (!keyed) return false;
        keyed = false;
      }
    }
    return true;
  }

  sim::Board board{sim::BoardOptions{}};
  std::string console;
};

t_ctimes date(uint16_t y, uint8_t m, uint8_t d, uint8_t hh = 0, uint8_t mm = 0, uint8_t ss = 0) {
  return t_ctimes{y, m, d, 0, hh, mm, ss};
}

TEST(RtcCalendar, DayCounterOfKnownDates) {
  // The counter starts at 1, not 0. For 2021-01-01, 51 years of 365 days plus 13 leap days make
  // 18628 days gone by, hence 18629.
  EXPECT_EQ(Get_Days(date(1970, 1, 1)), 1);
  EXPECT_EQ(Get_Days(date(2021, 1, 1)), 18629);
  EXPECT_EQ(Get_Days(date(2022, 1, 1)), 18994);
  EXPECT_EQ(Get_Days(date(2020, 2, 29)), Get_Days(date(2020, 2, 28)) + 1);
  EXPECT_EQ(Get_Days(date(2020, 3, 1)), Get_Days(date(2020, 2, 29)) + 1);
  EXPECT_EQ(Get_Days(date(2021, 3, 1)), Get_Days(date(2021, 2, 28)) + 1);
}

TEST(RtcCalendar, SetTimeReplacesYearsOutside1971To2049) {
  const struct {
    // Years outside the range become 1970, while month, day and time of day are kept. The table
    // holds both ends of the range and the years next to them.
    uint16_t year, used;
  } cases[] = {{2050, 1970}, {1969, 1970}, {1970, 1970}, {1971, 1971}, {2049, 2049}, {65535, 1970}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    tm_rtc t{};
    Set_Time(date(c.year, 6, 15, 13, 14, 15), &t);
    EXPECT_EQ(t.day, Get_Days(date(c.used, 6, 15)));
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.minute, 14);
    EXPECT_EQ(t.second, 15);
  }
}

// Every day counter the driver can be loaded with: date and weekday agree with the C library.
TEST(RtcCalendar, GetTimeInvertsDayCounterWithWeekday) {
  const uint16_t last = Get_Days(date(2049, 12, 31));
  for (uint32_t day = 1; day <= last; day++) {
    t_ctimes c{};
    Get_Time(&c, tm_rtc{static_cast<uint16_t>(day), 1, 2, 3});
    // Counter 1 is the epoch day itself, so the C library gets day - 1 whole days in seconds.
    const time_t t = static_cast<time_t>(day - 1) * 86400;
    struct tm ref;
    ASSERT_NE(gmtime_r(&t, &ref), nullptr);
    ASSERT_EQ(c.years, ref.tm_year + 1900) << day;
    ASSERT_EQ(c.months, ref.tm_mon + 1) << day;
    ASSERT_EQ(c.days, ref.tm_mday) << day;
    // The driver numbers Sunday 7, where the C library has 0; Monday to Saturday agree as 1 to 6.
    ASSERT_EQ(c.weeks, ref.tm_wday == 0 ? 7 : ref.tm_wday) << day;
    ASSERT_EQ(Get_Days(c), day);
  }
  t_ctimes c{};
  Get_Time(&c, tm_rtc{1, 23, 59, 58});
  EXPECT_EQ(c.weeks, 4);  // 1970-01-01 was a Thursday
  EXPECT_EQ(c.hours, 23);
  EXPECT_EQ(c.minutes, 59);
  EXPECT_EQ(c.seconds, 58);
}

TEST_F(Rtc, SetTimeLoadsCountersAndTimeRuns) {
  board.regs().log_enable(true);
  const tm_rtc t{18629, 23, 59, 30};
  RTC_SetTime(t);
  EXPECT_EQ(writes(RTC_PRT1R_ADDR), std::vector<uint32_t>{18629u});
  EXPECT_EQ(writes(RTC_PRT2R_ADDR), std::vector<uint32_t>{(23u << 16) | (59u << 8) | 30u});
  const auto ctrl = writes(RTC_PRC1R_ADDR);
  // Date and time go into two registers, but a single control write loads them both.
  ASSERT_EQ(ctrl.size(), 1u);
  EXPECT_EQ(ctrl[0] & RTC_SEL_MASK, 1u << 8);
  EXPECT_TRUE(control_writes_keyed());

  tm_rtc now{};
  RTC_GetTime(&now);
  EXPECT_EQ(now.day, 18629);
  EXPECT_EQ(now.hour, 23);
  EXPECT_EQ(now.minute, 59);
  EXPECT_EQ(now.second, 30);

  // 23:59:30 plus 31 seconds is 00:00:01, so second, minute, hour and day all have to carry.
  board.run_for(31.0);  // across midnight
  RTC_GetTime(&now);
  EXPECT_EQ(now.day, 18630);
  EXPECT_EQ(now.hour, 0);
  EXPECT_EQ(now.minute, 0);
  EXPECT_EQ(now.second, 1);
  // Taking all fields from one read matters: with separate reads, a rollover in between could pair
  // the old day with the new hour.
  EXPECT_EQ(board.regs().log_of(RTC_PRTCR_ADDR).size(), 2u);  // one read per reading
}

TEST_F(Rtc, GetTimeSplitsTheCounterRegister) {
  // Day sits from bit 17, hour from bit 12, minute from bit 6 and second from bit 0. The day is
  // all ones in its 15 bits, so a mask that is too narrow or a signed shift would show.
  board.regs().on_read(RTC_PRTCR_ADDR, [](uint32_t) { return (0x7FFFu << 17) | (21u << 12) | (45u << 6) | 59u; });
  tm_rtc now{};
  RTC_GetTime(&now);
  EXPECT_EQ(now.day, 0x7FFF);
  EXPECT_EQ(now.hour, 21);
  EXPECT_EQ(now.minute, 45);
  EXPECT_EQ(now.second, 59);
}

TEST_F(Rtc, InitSetsDividerAndInterrupt) {
  const struct {
    // The expected divider is the clock over 10 MHz, minus one: 150 MHz gives 14 and 10 MHz gives
    // 0. At 5 MHz it must stay at 0 and not wrap below it.
    uint32_t sys_clk, div;
  } cases[] = {{150000000u, 14}, {20000000u, 1}, {10000000u, 0}, {5000000u, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sys_clk);
    // Full divider bits and a set RTC_Dir show that RTC_Init clears old values before writing its
    // own, while Sec_IEN stands for the bits it must keep.
    board.regs().poke(RTC_PRC1R_ADDR, RTC_Dir | WCLK_DIV_MASK | Sec_IEN);
    board.regs().log_clear();
    board.regs().log_enable(true);
    g_sys_clk = c.sys_clk;
    RTC_Init(1);
    EXPECT_EQ((prc1r() & WCLK_DIV_MASK) >> WCLK_DIV_SHIFT, c.div);
    EXPECT_EQ(prc1r() & RTC_Dir, 0u);
    EXPECT_NE(prc1r() & Sec_IEN, 0u);  // other control bits kept
    EXPECT_TRUE(control_writes_keyed());
    EXPECT_TRUE(board.irq_enabled(PMU_RTC_IRQn));
    EXPECT_TRUE(writes(PMU_OSC32K_CR_ADDR).empty());  // source 1 leaves the crystal alone
  }
}

TEST_F(Rtc, InitWithCrystalStartsTheOscillatorFirst) {
  board.regs().log_enable(true);
  RTC_Init(0);
  // Comparing whole vectors fixes the number and order of writes to this register, so an extra,
  // missing or swapped step fails.
  EXPECT_EQ(writes(PMU_OSC32K_CR_ADDR), (std::vector<uint32_t>{0x40000000u, 0x80000000u, 0xC0000000u, 0xC000003Fu}));
  EXPECT_EQ(writes(PMU_OSC32K_SR_ADDR), std::vector<uint32_t>{0x40001u});
  EXPECT_EQ(board.regs().peek(PMU_CLK_CR_ADDR) & 0x80770000u, 0x80770000u);
  EXPECT_EQ(writes(PMU_OSC32K_TRIM_ADDR), std::vector<uint32_t>{0x84u});
  EXPECT_EQ(writes(RTC_PRENR_ADDR), (std::vector<uint32_t>{0x100u, 0x300u}));
  EXPECT_EQ((prc1r() & WCLK_DIV_MASK) >> WCLK_DIV_SHIFT, 14u);
}

TEST_F(Rtc, AlarmModesWriteTheirFields) {
  const tm_rtc t{18700, 7, 8, 9};
  const uint32_t day = 18700u | AlaD_en, hour = (7u << 16) | AlaH_en, minute = (8u << 8) | AlaM_en,
                 second = 9u | AlaS_en;
  const struct {
    uint8_t mode;
    // An empty list means the register must not be written at all, as for modes 0 and 6, which arm
    // nothing.
    std::vector<uint32_t> pra1, pra2;
  } cases[] = {
      {DAY_ALARM, {day}, {}},
      {HOUR_ALARM, {}, {hour}},
      {MINUTE_ALARM, {}, {minute}},
      {SECOND_ALARM, {}, {second}},
      {ALL_ALARM, {day}, {hour | minute | second}},
      {0, {}, {}},
      {6, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    board.regs().poke(RTC_PRC1R_ADDR, 0);
    board.regs().log_clear();
    board.regs().log_enable(true);
    console.clear();
    RTC_SetAlarm(t, c.mode);
    EXPECT_EQ(writes(RTC_PRA1R_ADDR), c.pra1);
    EXPECT_EQ(writes(RTC_PRA2R_ADDR), c.pra2);
    const auto ctrl = writes(RTC_PRC1R_ADDR);
    // One control write is expected in every mode, so ALL_ALARM must put hour, minute and second
    // together in one value first.
    ASSERT_EQ(ctrl.size(), 1u);
    EXPECT_EQ(ctrl[0] & RTC_SEL_MASK, 2u << 8);
    EXPECT_NE(ctrl[0] & Ala_IEN, 0u);  // enabled even when nothing was armed
    EXPECT_TRUE(control_writes_keyed());
    char line[40];
    // Built from the register as it stands after the call, so the driver has to print the final
    // control value.
    snprintf(line, sizeof line, "RTC->RTC_PRC1R = %08x\r\n", static_cast<unsigned>(prc1r()));
    const std::string all = c.mode == ALL_ALARM ? "t.day = 18700\r\nt.hour = 7\r\nt.minute = 8\r\nt.second = 9\r\n" : "";
    EXPECT_EQ(console, all + line);
  }
}

TEST_F(Rtc, ArmedAlarmRaisesItsEventWhenTheSecondComes) {
  RTC_SetTime(tm_rtc{18629, 10, 0, 50});
  // Only the second is armed, so the zero day, hour and minute do not matter. From second 50 the
  // alarm is due after 5 s: nothing at 4.5 s, pending at 5.5 s.
  RTC_SetAlarm(tm_rtc{0, 0, 0, 55}, SECOND_ALARM);
  board.run_for(4.5);
  EXPECT_EQ(prc1r() & Ala_intf, 0u);
  board.run_for(1.0);
  ASSERT_NE(prc1r() & Ala_intf, 0u);
  // RTC_SetAlarm has already printed the control register, which would otherwise come before the
  // handler's line.
  console.clear();
  PMU_RTC_IRQHandler();
  EXPECT_EQ(g_rtc_int_sta, Ala_intf);
  EXPECT_EQ(prc1r() & Ala_intf, 0u);
  EXPECT_EQ(console, "RTC Alarm\r\n");
}

TEST_F(Rtc, HandlerAcknowledgesEnabledEventsOnlyOneFlagPerWrite) {
  board.regs().poke(RTC_PRC1R_ADDR, Sec_intf | Min_intf | Day_intf | Ala_intf | Sec_IEN | Day_IEN | Ala_IEN);
  board.regs().log_enable(true);
  g_rtc_int_sta = Hou_intf;  // earlier events stay recorded
  PMU_RTC_IRQHandler();
  EXPECT_EQ(g_rtc_int_sta, Hou_intf | Ala_intf | Day_intf | Sec_intf);
  EXPECT_EQ(prc1r() & RTC_INTF_MASK, Min_intf);  // not enabled: left pending
  const auto w = writes(RTC_PRC1R_ADDR);
  ASSERT_EQ(w.size(), 3u);  // alarm, day, second, in that order
  // Writing a flag as 1 acknowledges it, so each write may carry just the one being handled.
  // Writing back the value as read would also drop the pending minute event.
  EXPECT_EQ(w[0] & RTC_INTF_MASK, Ala_intf);
  EXPECT_EQ(w[1] & RTC_INTF_MASK, Day_intf);
  EXPECT_EQ(w[2] & RTC_INTF_MASK, Sec_intf);
  EXPECT_EQ(board.regs().log_of(RTC_PRC1R_ADDR).front().write, false);  // read once, first
  EXPECT_EQ(console, "RTC Alarm\r\n");
}

TEST_F(Rtc, HandlerWithNothingPendingDisarmsTheWakeAlarm) {
  // No flag has its enable set here, since the minute event is pending but not enabled. The
  // handler takes this as a wake-up from sleep, and clears the alarm enable and RTC_Dir without
  // recording an event.
  board.regs().poke(RTC_PRC1R_ADDR, Ala_IEN | Sec_IEN | RTC_Dir | Min_intf);  // Min pending but not enabled
  PMU_RTC_IRQHandler();
  EXPECT_EQ(console, "\r\nRTC alarm wakeup from sleep mode\r\n");
  EXPECT_EQ(prc1r() & (Ala_IEN | RTC_Dir), 0u);
  EXPECT_EQ(prc1r() & (Sec_IEN | Min_intf), Sec_IEN | Min_intf);
  EXPECT_EQ(g_rtc_int_sta, 0u);
}

TEST_F(Rtc, ControlChangesKeepPendingEvents) {
  // All three calls below rewrite the register that holds the pending flags. They must write those
  // flags as 0, or events the handler has not seen yet would be lost.
  board.regs().poke(RTC_PRC1R_ADDR, Sec_intf | Day_intf);
  RTC_SetTime(tm_rtc{2, 0, 0, 0});
  RTC_SetAlarm(tm_rtc{3, 0, 0, 0}, DAY_ALARM);
  RTC_Init(1);
  EXPECT_EQ(prc1r() & RTC_INTF_MASK, Sec_intf | Day_intf);
}

}  // namespace
