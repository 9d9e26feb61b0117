/*
 * Turns the trace and the board's pins into a picture of the lock's parts. line() takes each event
 * and notes states and times; snapshot() compares those times with the board's virtual clock, adds
 * what the pins, UART and radio report now, and returns it all as JSON. Nothing expires by a
 * timer: the latch, beeper and UART fall back to rest because a later snapshot finds their time
 * has passed. No locks are taken, so both must be called from one thread.
 */
#include "lock_parts.h"

#include <algorithm>

#include "board.h"
#include "periph_config.h"

namespace live {
namespace {

constexpr const char* kLeds[] = {"red", "green", "blue"};

// UINT64_MAX stands for "never happened"; the test for now >= at keeps the unsigned subtraction
// from wrapping.
bool recent(uint64_t at, uint64_t now, uint64_t span) { return at != UINT64_MAX && now >= at && now - at < span; }

}  // namespace

LockParts::LockParts(sim::Board& board) : board_(board) {
  // The callback keeps this, so the object must stay in place for as long as the board may send.
  board_.on_uart_tx([this](uint8_t) {
    tx_bytes_++;
    tx_at_ = board_.now_ns();
  });
}

// The divider and the percentage of the build defaults, as the platform applies them: the cell's
// empty voltage plus the warning share of its range, over the ADC's full scale.
uint16_t LockParts::low_battery_reading() {
  constexpr uint32_t kEmptyMv = 3000, kFullMv = 4200, kFullScaleMv = 4400;  // Li-ion (type 0), reference 3
  constexpr uint32_t kAdcFull = 4095;                                        // the ADC's 12 bits
  static_assert(BAT_TYPE == 0 && BAT_VREF == 3, "the battery type or reference of the defaults changed");
  // Whole-number steps, rounded down: with a BAT_LWAR of 20, 3000 + 1200 * 20 / 100 is 3240 mV,
  // and 3240 * 4095 / 4400 gives a reading of 3015.
  const uint32_t warn_mv = kEmptyMv + (kFullMv - kEmptyMv) * BAT_LWAR / 100u;
  return static_cast<uint16_t>(warn_mv * kAdcFull / kFullScaleMv);
}

// At 100 ms the window starts at 60 ms. If the LED went on at 70 and off at 90, the walk skips 90
// to 100, counts 70 to 90 and returns 20 / 40 = 0.5.
double LockParts::Led::brightness(uint64_t now) const {
  // Before the first full window has passed, the share is taken over the time since 0.
  const uint64_t from = now > kBrightnessWindowNs ? now - kBrightnessWindowNs : 0;
  // At time 0 the window is empty, and the division below would be by zero.
  if (now <= from) return lit ? 1 : 0;
  // Walk back from now: the state before each toggle held until it.
  uint64_t lit_ns = 0, end = now;
  bool state = lit;
  for (auto it = toggles.rbegin(); it != toggles.rend() && end > from; ++it) {
    // A toggle from before the window is clamped to its start, so time outside never counts.
    const uint64_t start = std::max(it->first, from);
    if (state && end > start) lit_ns += end - start;
    end = start;
    state = !it->second;
  }
  if (state && end > from) lit_ns += end - from;
  return static_cast<double>(lit_ns) / static_cast<double>(now - from);
}

void LockParts::line(const std::string& event) {
  const uint64_t now = board_.now_ns();
  if (event.rfind("led ", 0) == 0) {
    for (int i = 0; i < 3; i++) {
      const std::string head = std::string("led ") + kLeds[i] + " ";
      if (event.rfind(head, 0) != 0) continue;
      Led& led = leds_[i];
      led.lit = event.substr(head.size()) == "on";
      // Old toggles are dropped as new ones come, which bounds the deque; one from before the
      // window may remain.
      led.toggles.emplace_back(now, led.lit);
      while (led.toggles.size() > 1 && led.toggles[1].first + kBrightnessWindowNs < now) led.toggles.pop_front();
    }
  } else if (event == "motor unlock") {
    unlock_at_ = now;
  } else if (event.rfind("beep ", 0) == 0) {
    // atoi() gives 0 when no number follows, hence at least one beep. "beep 3" shows as beeping
    // for 3 * 150 = 450 ms.
    beeps_ = std::max(1, std::atoi(event.c_str() + 5));
    beep_until_ = now + static_cast<uint64_t>(beeps_) * kBeepNs;
  } else if (event == "sleep") {
    asleep_ = true;
  } else if (event == "wake" || event.rfind("reset ", 0) == 0 || event == "power cut") {
    asleep_ = false;
  }
  // Apart from the chain above, because a "reset " event must both wake the lock and clear the
  // bond.
  if (event == "ble-pair bonded" || event == "ble-pair encrypted with bond") bonded_ = true;
  if (event == "ble-connect" || event == "ble-disconnect" || event.rfind("reset ", 0) == 0) bonded_ = false;
}

nlohmann::json LockParts::snapshot() {
  const uint64_t now = board_.now_ns();
  const sim::Gpio& pins = board_.gpio();
  // Received bytes are noticed by their count having changed, so rx_at_ is the time of the
  // snapshot that saw them, not of their arrival.
  if (board_.uart().bytes_received() != rx_seen_) {
    rx_seen_ = board_.uart().bytes_received();
    rx_at_ = now;
  }
  nlohmann::json parts;
  parts["touch"] = {{"state", pins.finger_present() ? "pressed" : "lifted"}, {"finger", pins.finger_id()}};
  parts["usb"] = {{"state", pins.usb_present() ? "plugged" : "unplugged"}};
  const uint16_t low = low_battery_reading();
  parts["battery"] = {{"state", pins.battery() < low ? "low" : "ok"}, {"reading", pins.battery()}, {"low_below", low}};
  parts["pin16"] = {{"state", pins.pin16() ? "high" : "low"}};
  parts["strap"] = {{"state", pins.strap() ? "high" : "low"}};
  // Also decides the radio and sleep below: a lock that is not running shows "off" and "awake",
  // whatever the last events said.
  const bool running = powered_ && !board_.in_bootloader() && board_.firmware_running();
  parts["reset"] = {{"state", !powered_ ? "off" : board_.in_bootloader() ? "bootloader" : running ? "running" : "stopped"}};
  for (int i = 0; i < 3; i++) {
    const double b = leds_[i].brightness(now);
    const char* state = b >= 0.999 ? "on" : b > 0 ? "dim" : "off";
    // Rounded to two decimals: 0.256 becomes 26 and then 0.26.
    parts[std::string("led-") + kLeds[i]] = {{"state", state}, {"brightness", static_cast<double>(static_cast<int>(b * 100 + 0.5)) / 100}};
  }
  parts["latch"] = {{"state", recent(unlock_at_, now, kLatchOpenNs) ? "opening" : "shut"}};
  parts["beeper"] = {{"state", now < beep_until_ ? "beeping" : "silent"}, {"beeps", beeps_}};
  const sim::RadioKit& kit = board_.radio();
  // The first match wins, so a bonded link shows as "bonded" even though it may be encrypted too.
  const char* radio = !running || !kit.up()  ? "off"
                      : !kit.connected()     ? "advertising"
                      : bonded_              ? "bonded"
                      : kit.encrypted()      ? "encrypted"
                                             : "connected";
  parts["radio"] = {{"state", radio}};
  parts["sleep"] = {{"state", asleep_ && running ? "asleep" : "awake"}};
  const bool rx = recent(rx_at_, now, kUartActiveNs), tx = recent(tx_at_, now, kUartActiveNs);
  parts["uart"] = {{"state", rx && tx ? "both" : rx ? "receiving" : tx ? "sending" : "idle"}, {"rx", rx_seen_}, {"tx", tx_bytes_}};
  // Cut to whole milliseconds before becoming seconds: 1234567890 ns gives 1.234.
  return {{"t", static_cast<double>(now / 1000000) / 1000}, {"parts", parts}};
}

}  // namespace live
