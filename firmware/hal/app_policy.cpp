/*
 * Turns application events into lights, beeps and latch movement. A caller reports an event
 * through app_notify, which passes it to the handler held in app_impl; that handler checks the
 * event's range and lets react look it up in a constexpr table. The matching rule's lights go to
 * the platform LED calls through show, followed by its beeps and the motor unlock. Two policies
 * share this path and differ in their tables and accepted ranges. Match results enter the same
 * way, turned into events by defaultAuthCallback.
 */
#include "app_policy.h"

#include "platform.h"
#include "qvlog.h"

namespace {

constexpr s8 kNoLed = -1;

// One LED change: LED_ON / LED_OFF switch the LED steadily, any other status is a timed effect.
struct Light {
  s8 led;
  u8 effect;
  // show ignores this for LED_ON and LED_OFF, so rules for steady lights leave it 0.
  u16 count;
};

struct Reaction {
  Light when_usb;  // shown first, and only while USB power is present
  Light light;
  u8 beeps;
  bool unlock;
};

constexpr Light kDark = {kNoLed, LED_OFF, 0};

// The when_usb slot is filled with kDark, so the reaction is the same with and without USB power.
constexpr Reaction shows(s8 led, u8 effect, u16 count = 0, u8 beeps = 0, bool unlock = false) {
  return {kDark, {led, effect, count}, beeps, unlock};
}
// With USB power both lights are applied in turn: on MSG_BT_CONNECTED in kVornelRules green goes
// off, then blue comes on. Without it, just blue comes on.
constexpr Reaction usb_then(Light usb, Light light) { return {usb, light, 0, false}; }
constexpr Reaction unlock_only() { return shows(kNoLed, LED_OFF, 0, 0, true); }

// react stops at the first rule whose msg matches, so a second rule for the same event in one
// table would have no effect.
struct Rule {
  app_event_t msg;
  Reaction reaction;
};

// Events a policy handles without a rule here get no feedback.
constexpr Rule kDefaultRules[] = {
    {MSG_BT_DISCONNECTED, shows(LLED_BLUE, LED_FLASH_BLINK, 2)},
    {MSG_UNLOCK_SUCC, shows(LLED_BLUE, LED_FLASH_BLINK, 2, 2, true)},
    {MSG_BAT_CHARGE, shows(LLED_RED, LED_ON)},
    {MSG_BAT_LOW_WARN, shows(LLED_RED, LED_LIGHT, 1)},
    {MSG_FP_STEP_ENROLL_SUCC, shows(LLED_GREEN, LED_LIGHT, 1)},
    {MSG_FP_ENROLL_SUCC, shows(LLED_GREEN, LED_FLASH_BLINK, 2)},
    {MSG_FP_ENROLL_FAIL, shows(LLED_RED, LED_LIGHT, 1)},
    {MSG_FP_MATCH_SUCC, shows(LLED_GREEN, LED_FLASH_BLINK, 2, 0, true)},
    {MSG_FP_MATCH_FAIL, shows(LLED_RED, LED_FLASH_BLINK, 2)},
};

constexpr Rule kVornelRules[] = {
    {MSG_SYS_BOOT, shows(LLED_BLUE, LED_FLASH_BLINK, 10)},
    {MSG_BT_CONNECTED, usb_then({LLED_GREEN, LED_OFF, 0}, {LLED_BLUE, LED_ON, 0})},
    {MSG_BT_DISCONNECTED, usb_then({LLED_GREEN, LED_FLASH_SLOW, LED_TIME_ENDLESS}, {LLED_BLUE, LED_OFF, 0})},
    {MSG_UNLOCK_SUCC, shows(LLED_BLUE, LED_FLASH_BLINK, 2, 0, true)},
    {MSG_UNLOCK_FAIL, shows(LLED_RED, LED_FLASH_BLINK, 2)},
    {MSG_LOCK_SUCC, shows(LLED_BLUE, LED_FLASH_BLINK, 3)},
    {MSG_LOCK_FAIL, shows(LLED_RED, LED_FLASH_BLINK, 3)},
    {MSG_BAT_CHARGE, shows(LLED_GREEN, LED_FLASH_SLOW, LED_TIME_ENDLESS)},
    {MSG_BAT_FULL, shows(LLED_GREEN, LED_OFF)},
    {MSG_BAT_LOW_WARN, shows(LLED_MIXED, LED_ALTERNATE_RB, 10)},
    {MSG_FP_START_ENROLL, shows(LLED_GREEN, LED_FLASH_BLINK, 3)},
    {MSG_FP_STEP_ENROLL_SUCC, shows(LLED_BLUE, LED_FLASH_BLINK, 1)},
    {MSG_FP_STEP_ENROLL_FAIL, shows(LLED_RED, LED_FLASH_BLINK, 1)},
    {MSG_FP_ENROLL_SUCC, shows(LLED_BLUE, LED_FLASH_SLOW, 4)},
    {MSG_FP_ENROLL_FAIL, shows(LLED_RED, LED_FLASH_SLOW, 4)},
    {MSG_VERY_ADMIN_SUCC, shows(LLED_BLUE, LED_FLASH_SLOW, 1)},
    {MSG_VERY_ADMIN_FAIL, shows(LLED_RED, LED_FLASH_SLOW, 1)},
    {MSG_FP_DELE_MODE, shows(LLED_GREEN, LED_FLASH_BLINK, 5)},
    {MSG_FP_DELE_SUCC, shows(LLED_BLUE, LED_FLASH_SLOW, 3)},
    {MSG_FP_DELE_FAIL, shows(LLED_RED, LED_FLASH_SLOW, 3)},
    {MSG_FP_DELE_SIGLE_SUCC, shows(LLED_BLUE, LED_FLASH_SLOW, 2)},
    {MSG_FP_DELE_SIGLE_FAIL, shows(LLED_RED, LED_FLASH_SLOW, 2)},
    {MSG_FP_MATCH_SUCC, unlock_only()},
    {MSG_FP_MATCH_FAIL, shows(LLED_RED, LED_FLASH_BLINK, 4)},
    {MSG_FP_MATCH_FROZEN, shows(LLED_GREEN, LED_FLASH_BLINK, 4)},
};

void show(const Light& l) {
  if (l.led == kNoLed) return;
  // Converted after the kNoLed check, as -1 would become LED number 255.
  const u8 led = static_cast<u8>(l.led);
  if (l.effect == LED_ON) {
    platform_led_on(led);
  } else if (l.effect == LED_OFF) {
    platform_led_off(led);
  } else {
    // The engine's own request: the platform's form takes an 8-bit count, too small for endless.
    platform_led_start_warn(led, l.effect, l.count);
  }
}

// Only starts effects and returns: the policy also runs in interrupt context.
template <size_t N>
void react(const Rule (&rules)[N], app_event_t msg) {
  for (const Rule& rule : rules) {
    if (rule.msg != msg) continue;
    const Reaction& r = rule.reaction;
    if (r.when_usb.led != kNoLed && platform_usb_get_detectPin()) show(r.when_usb);
    show(r.light);
    if (r.beeps) SetBeep_Alarm(r.beeps);
    if (r.unlock) platform_motor_unlock();
    return;
  }
}

}  // namespace

extern "C" {

application_impl_func app_impl;

s8 app_notify(app_event_t msg) { return app_impl.send_handle_msg ? app_impl.send_handle_msg(msg, nullptr) : 0; }

s8 defaultApplicationImpl(app_event_t msg, void*) {
  // Events 42 to 46 are refused here but accepted by vornelApplicationImplMode1, whose table has
  // no rule for them, so they end without feedback there too. Both outcomes return 0.
  if (msg < MSG_SYS_BOOT || msg > MSG_FP_MATCH_FROZEN) {
    QVLOGD("no such msg");
    return 0;
  }
  react(kDefaultRules, msg);
  return 0;
}

s8 vornelApplicationImplMode1(app_event_t msg, void*) {
  if (msg < MSG_SYS_BOOT || msg > MSG_SELF_FAIL) {
    QVLOGD("no such msg");
    return 0;
  }
  react(kVornelRules, msg);
  return 0;
}

// Goes through app_notify instead of calling a policy directly, so the handler installed at that
// moment decides. Under kDefaultRules a success blinks green with count 2 and unlocks. The id and
// level are not used.
void defaultAuthCallback(MatchResult state, s16, s16) {
  if (state == MATCH_SUCCESS) {
    app_notify(MSG_FP_MATCH_SUCC);
  } else if (state == MATCH_FAIL) {
    app_notify(MSG_FP_MATCH_FAIL);
  }
}

}  // extern "C"
