// The LED engine driven tick by tick, its LEDs observed on the simulated board's pins.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "board.h"
#include "led_engine.h"
#include "platform.h"

namespace {

// Build default timings: slow 500, fast 150, light 400, breath half cycle 2000, PWM period 20.
constexpr ledConfig kTimings = {15, 500, 150, 400, 2000, 20};
// The port's LED pins, as the platform hands them to the engine.
constexpr ledPins kPins = {platform_led_set_value, platform_led_get_state};

class LedEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    board.power_on();
    LedInit(&kTimings, &kPins);
  }

  // The pins before the first tick and after each of TICKS ticks.
  void run(int ticks) {
    sample();
    for (int i = 0; i < ticks; i++) {
      Ledflash_timer_isr();
      sample();
    }
  }

  // Runs of one LED's samples, "-150 +150 ..." for dark and lit; a final dark run is left out.
  std::string runs(int led) const {
    std::string out;
    size_t i = 0;
    while (i < lit.size()) {
      size_t j = i;
      while (j < lit.size() && lit[j][led] == lit[i][led]) j++;
      if (lit[i][led] || j < lit.size()) out += (out.empty() ? "" : " ") + std::string(lit[i][led] ? "+" : "-") + std::to_string(j - i);
      i = j;
    }
    return out;
  }

  int lit_count(int led, size_t from, size_t to) const {
    int n = 0;
    for (size_t i = from; i < to && i < lit.size(); i++) n += lit[i][led];
    return n;
  }

  sim::Board board{sim::BoardOptions{}};
  std::vector<std::array<bool, 3>> lit;

 private:
  void sample() { lit.push_back({board.led_lit(0), board.led_lit(1), board.led_lit(2)}); }
};

struct Timed {
  u8 led, effect;
  int count;
  const char* runs;
};

// A light goes on at the first tick and off at light x count; a flash of n is n periods dark
// each followed by one period lit.
TEST_F(LedEngine, TimedEffectsLastTheirCount) {
  constexpr Timed cases[] = {
      {LLED_GREEN, LED_LIGHT, 1, "-1 +399"},
      {LLED_RED, LED_LIGHT, 2, "-1 +799"},
      {LLED_BLUE, LED_FLASH_BLINK, 2, "-150 +150 -150 +150"},
      {LLED_RED, LED_FLASH_SLOW, 1, "-500 +500"},
  };
  for (const Timed& c : cases) {
    SCOPED_TRACE(std::to_string(c.led) + "/" + std::to_string(c.effect) + "/" + std::to_string(c.count));
    lit.clear();
    platform_led_start_warn(c.led, c.effect, static_cast<u8>(c.count));
    run(1200);
    EXPECT_EQ(runs(c.led), c.runs);
    EXPECT_EQ(leds[c.led].status, LED_OFF);
  }
}

TEST_F(LedEngine, LowerNumberedTimedEffectHasPriority) {
  SetLedBeep_Status(LLED_GREEN, LED_LIGHT, 1);
  run(10);
  ASSERT_TRUE(board.led_lit(LLED_GREEN));
  // Red outranks green: the light is switched off and the flash takes over.
  SetLedBeep_Status(LLED_RED, LED_FLASH_BLINK, 1);
  EXPECT_FALSE(board.led_lit(LLED_GREEN));
  EXPECT_EQ(leds[LLED_GREEN].status, LED_OFF);
  EXPECT_EQ(leds[LLED_RED].status, LED_FLASH);
  // Green asks while red runs: dropped, and red finishes its flash undisturbed.
  SetLedBeep_Status(LLED_GREEN, LED_LIGHT, 1);
  EXPECT_EQ(leds[LLED_GREEN].status, LED_OFF);
  lit.clear();
  run(400);
  EXPECT_EQ(runs(LLED_RED), "-150 +150");
  EXPECT_EQ(lit_count(LLED_GREEN, 0, lit.size()), 0);
}

TEST_F(LedEngine, SteadyLightSuspendedByEffectAndResumed) {
  LED_On(LLED_BLUE);
  ASSERT_TRUE(board.led_lit(LLED_BLUE));
  SetLedBeep_Status(LLED_GREEN, LED_LIGHT, 1);
  EXPECT_FALSE(board.led_lit(LLED_BLUE));
  run(500);
  EXPECT_EQ(runs(LLED_GREEN), "-1 +399");
  EXPECT_EQ(runs(LLED_BLUE), "-400 +101");  // back on in the tick the light ends
  EXPECT_EQ(leds[LLED_BLUE].status, LED_ON);
  EXPECT_EQ(leds[LLED_BLUE].pre_status, LED_OFF);

  // A request dropped for priority leaves the steady light alone.
  SetLedBeep_Status(LLED_RED, LED_LIGHT, 1);
  EXPECT_FALSE(board.led_lit(LLED_BLUE));
  run(1);
  SetLedBeep_Status(LLED_GREEN, LED_LIGHT, 1);
  EXPECT_EQ(leds[LLED_GREEN].status, LED_OFF);
  run(400);
  EXPECT_TRUE(board.led_lit(LLED_BLUE));
}

TEST_F(LedEngine, EndlessFlashResumesAfterTimedLight) {
  SetLedBeep_Status(LLED_GREEN, LED_FLASH_BLINK, LED_TIME_ENDLESS);
  run(3000);
  EXPECT_GT(lit_count(LLED_GREEN, 0, lit.size()), 1000);
  SetLedBeep_Status(LLED_RED, LED_LIGHT, 1);
  EXPECT_FALSE(board.led_lit(LLED_GREEN));
  lit.clear();
  run(400);
  EXPECT_EQ(lit_count(LLED_GREEN, 0, lit.size()), 0);
  EXPECT_EQ(leds[LLED_GREEN].status, LED_FLASH);
  EXPECT_EQ(leds[LLED_GREEN].always_on, 1);
  EXPECT_EQ(leds[LLED_GREEN].flash_type, 1);
  // Still flashing at the fast period long after a counted flash of any size would have ended.
  lit.clear();
  run(70000);
  EXPECT_EQ(leds[LLED_GREEN].status, LED_FLASH);
  EXPECT_NEAR(lit_count(LLED_GREEN, 60000, 66000), 3000, 200);
}

TEST_F(LedEngine, StatusReportsSteadyLightOnly) {
  LED_On(LLED_GREEN);
  EXPECT_EQ(LED_Status(LLED_GREEN), 1);
  SetLedBeep_Status(LLED_GREEN, LED_FLASH_SLOW, 3);
  run(600);
  ASSERT_TRUE(board.led_lit(LLED_GREEN));
  EXPECT_EQ(LED_Status(LLED_GREEN), 0);
  run(3000);
  EXPECT_EQ(LED_Status(LLED_GREEN), 1);  // the suspended steady light came back
  LED_Off(LLED_GREEN);
  EXPECT_EQ(LED_Status(LLED_GREEN), 0);
}

TEST_F(LedEngine, BreathingRampsAndResumesAfterEffect) {
  SetLedBeep_Status(LLED_BLUE, LED_BREATH, kTimings.breath_half_dura);
  run(6000);
  // Lit duty - 1 of every 20 ticks, the duty rising by one every 100 ticks to 20 and falling again.
  // Sample i is the pin after tick i.
  EXPECT_EQ(lit_count(LLED_BLUE, 0, 100), 0);
  EXPECT_EQ(lit_count(LLED_BLUE, 500, 600), 5 * 4);
  EXPECT_EQ(lit_count(LLED_BLUE, 1900, 2000), 5 * 18);
  EXPECT_EQ(lit_count(LLED_BLUE, 2000, 2100), 5 * 19);
  EXPECT_EQ(lit_count(LLED_BLUE, 3000, 3100), 5 * 9);
  EXPECT_EQ(leds[LLED_BLUE].status, LED_BREATH);  // never ends by itself

  SetLedBeep_Status(LLED_BLUE, LED_LIGHT, 1);
  EXPECT_EQ(leds[LLED_BLUE].pre_status, LED_BREATH);
  run(400);
  EXPECT_EQ(leds[LLED_BLUE].status, LED_BREATH);
  EXPECT_EQ(breath_var.duty, 0);  // restarted from dark
}

TEST_F(LedEngine, AlternationShowsOneColourAtATime) {
  SetLedBeep_Status(LLED_MIXED, LED_ALTERNATE_RG, 2);
  run(2100);
  std::string lit_colours;
  for (size_t i = 0; i < lit.size(); i++) {
    ASSERT_LE(lit[i][0] + lit[i][1] + lit[i][2], 1) << "tick " << i;
    if (lit[i][LLED_BLUE]) FAIL() << "blue lit at tick " << i;
  }
  EXPECT_GT(lit_count(LLED_RED, 0, lit.size()), 0);
  EXPECT_GT(lit_count(LLED_GREEN, 0, lit.size()), 0);
  EXPECT_EQ(lit_count(LLED_RED, 0, lit.size()) + lit_count(LLED_GREEN, 0, lit.size()), 1000);
  EXPECT_EQ(leds[LLED_MIXED].status, LED_OFF);
  EXPECT_FALSE(board.led_lit(LLED_RED) || board.led_lit(LLED_GREEN));
}

TEST_F(LedEngine, MixedOffSwitchesItsColours) {
  // A red/blue alternation leaves green alone.
  SetLedBeep_Status(LLED_MIXED, LED_ALTERNATE_RB, LED_TIME_ENDLESS);
  for (u8 c = 0; c < 3; c++) platform_led_set_value(c, 1);
  LED_Off(LLED_MIXED);
  EXPECT_FALSE(board.led_lit(LLED_RED));
  EXPECT_FALSE(board.led_lit(LLED_BLUE));
  EXPECT_TRUE(board.led_lit(LLED_GREEN));
  EXPECT_EQ(leds[LLED_MIXED].status, LED_OFF);

  // A water flow switches all three off and ends.
  SetLedBeep_Status(LLED_MIXED, LED_WATER_FLOW, LED_TIME_ENDLESS);
  run(1200);
  for (u8 c = 0; c < 3; c++) platform_led_set_value(c, 1);
  LED_Off(LLED_MIXED);
  for (int c = 0; c < 3; c++) EXPECT_FALSE(board.led_lit(c)) << c;
  EXPECT_EQ(leds[LLED_MIXED].status, LED_OFF);
  lit.clear();
  run(1200);
  for (int c = 0; c < 3; c++) EXPECT_EQ(lit_count(c, 0, lit.size()), 0) << c;
}

TEST_F(LedEngine, TimingsReadLiveFromConfiguration) {
  ledConfig conf = kTimings;
  LedInit(&conf, &kPins);
  conf.light_dura = 50;
  SetLedBeep_Status(LLED_RED, LED_LIGHT, 3);
  run(300);
  EXPECT_EQ(runs(LLED_RED), "-1 +149");
  // A breathing period the half cycle cannot hold gives no glow, not a fault.
  conf.breath_freq = 0;
  SetLedBeep_Status(LLED_RED, LED_BREATH, 100);
  lit.clear();
  run(300);
  EXPECT_EQ(lit_count(LLED_RED, 0, lit.size()), 0);
  EXPECT_EQ(leds[LLED_RED].status, LED_BREATH);
  LedInit(&kTimings, &kPins);
}

}  // namespace
