// The two policies: what each event starts, the events outside each one's range, and the
// variant's reactions that depend on USB power.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app_policy.h"
#include "board.h"
#include "board_property.h"
#include "platform.h"
#include "led_engine.h"

namespace {

// Calls the policy functions directly. LED effects are read from the global leds table, motor and
// beeper effects from the trace.
class Policy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board_.power_on());
    platform_load_board_config(&g_periph_config);
    // Lines logged while powering on stay out of the counts.
    from_ = board_.trace().lines().size();
  }
  // Counts matching lines from from_ on; a test moves from_ forward to leave out what earlier
  // steps logged.
  int seen(const std::string& pattern) {
    const std::regex re(pattern);
    int n = 0;
    const auto& lines = board_.trace().lines();
    for (size_t i = from_; i < lines.size(); i++) n += std::regex_search(lines[i], re) ? 1 : 0;
    return n;
  }
  static bool all_leds_idle() {
    for (const auto& led : leds)
      if (led.status != LED_OFF) return false;
    return true;
  }

  sim::Board board_{sim::BoardOptions{}};
  size_t from_ = 0;
};

TEST_F(Policy, UnlockWithoutFingersBeepsAndFlashesBlueWhileAMatchOnlyOpens) {
  defaultApplicationImpl(MSG_UNLOCK_SUCC, nullptr);
  EXPECT_EQ(seen("beep 2"), 1);
  EXPECT_EQ(seen("motor unlock"), 1);
  EXPECT_EQ(leds[LLED_BLUE].status, LED_FLASH);
  EXPECT_EQ(leds[LLED_BLUE].flash_type, 1);

  platform_load_board_config(&g_periph_config);  // the running blue flash would hold the green one back
  from_ = board_.trace().lines().size();
  defaultApplicationImpl(MSG_FP_MATCH_SUCC, nullptr);
  EXPECT_EQ(seen("beep"), 0);
  EXPECT_EQ(seen("motor unlock"), 1);
  EXPECT_EQ(leds[LLED_GREEN].status, LED_FLASH);
}

// The default policy accepts the boot message silently, without the "no such msg" line, while the
// variant answers the same message with a blue flash.
TEST_F(Policy, BootMessageGivesNoFeedbackWithTheDefaultPolicy) {
  defaultApplicationImpl(MSG_SYS_BOOT, nullptr);
  EXPECT_TRUE(all_leds_idle());
  EXPECT_EQ(seen("beep|motor|no such msg"), 0);
  vornelApplicationImplMode1(MSG_SYS_BOOT, nullptr);
  EXPECT_EQ(leds[LLED_BLUE].status, LED_FLASH);
}

// 15 and 47 are unknown to both policies, 42 and 46 only to the default one. An unknown event
// still returns 0 and leaves the LEDs alone; the log line is the only sign of it.
TEST_F(Policy, EventsOutsideEachPolicysRange) {
  struct Case {
    int msg;
    int default_unknown;
    int variant_unknown;
  };
  for (const Case c : {Case{15, 1, 1}, Case{42, 1, 0}, Case{46, 1, 0}, Case{47, 1, 1}}) {
    // Moved on for each case, or the "no such msg" lines of earlier cases would add to the count.
    // The two policies can share one start, since each pattern names its own function.
    from_ = board_.trace().lines().size();
    EXPECT_EQ(defaultApplicationImpl(static_cast<app_event_t>(c.msg), nullptr), 0);
    EXPECT_EQ(seen("\\[defaultApplicationImpl:\\d+\\] no such msg"), c.default_unknown) << c.msg;
    EXPECT_EQ(vornelApplicationImplMode1(static_cast<app_event_t>(c.msg), nullptr), 0);
    EXPECT_EQ(seen("\\[vornelApplicationImplMode1:\\d+\\] no such msg"), c.variant_unknown) << c.msg;
    EXPECT_TRUE(all_leds_idle()) << c.msg;
  }
}

// Blue follows the connection in the steps below. With USB power, green flashes endlessly after a
// disconnection and goes off on the next connection.
TEST_F(Policy, VariantConnectionEventsTouchGreenOnlyOnUsbPower) {
  leds[LLED_GREEN].status = LED_ON;  // a steady green the events must leave alone without USB
  vornelApplicationImplMode1(MSG_BT_CONNECTED, nullptr);
  EXPECT_EQ(leds[LLED_GREEN].status, LED_ON);
  EXPECT_EQ(leds[LLED_BLUE].status, LED_ON);

  board_.set_usb(true);
  vornelApplicationImplMode1(MSG_BT_DISCONNECTED, nullptr);
  EXPECT_EQ(leds[LLED_BLUE].status, LED_OFF);
  EXPECT_EQ(leds[LLED_GREEN].status, LED_FLASH);
  EXPECT_EQ(leds[LLED_GREEN].always_on, 1) << "an endless flash, not a counted one";
  EXPECT_EQ(leds[LLED_GREEN].duration, 0xFFFF);

  vornelApplicationImplMode1(MSG_BT_CONNECTED, nullptr);
  EXPECT_EQ(leds[LLED_GREEN].status, LED_OFF);
  EXPECT_EQ(leds[LLED_BLUE].status, LED_ON);
}

TEST_F(Policy, DefaultAuthCallbackReportsMatchResults) {
  // app_impl is global state: it is set to the default pair before the callback runs and emptied
  // at the end, so that later tests in the same process do not inherit it.
  app_impl = {defaultApplicationImpl, defaultAuthCallback};
  // The failure goes first because from_ stays put: with no unlock counted after it, the single
  // one counted later must come from the match.
  defaultAuthCallback(MATCH_FAIL, -1, 0);
  EXPECT_EQ(leds[LLED_RED].status, LED_FLASH);
  EXPECT_EQ(seen("motor unlock"), 0);
  defaultAuthCallback(MATCH_SUCCESS, 3, 0);
  EXPECT_EQ(seen("motor unlock"), 1);
  app_impl = {};
}

}  // namespace
