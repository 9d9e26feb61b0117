/*
 * Turns changes on the board's pins into wake-ups, interrupts, power levels and trace lines. An
 * input edge is latched in touch_usb_events_ before the interrupt is raised, so the handler can
 * learn its cause by taking the bits. Outputs reach the power model only when the board has one.
 */
#include "gpio.h"

#include <string>

#include "board.h"

namespace sim {

namespace {

constexpr const char* kLedNames[] = {"red", "blue", "green"};
constexpr Consumer kLedConsumer[] = {Consumer::LedRed, Consumer::LedBlue, Consumer::LedGreen};
// One beep as the target port drives the beeper pin (firmware/port/port_board.cpp): 100 ms on,
// then 100 ms off.
constexpr uint64_t kBeepOnNs = 100000000, kBeepPeriodNs = 200000000;

}  // namespace

void Gpio::press(int finger) {
  finger_present_ = true;
  finger_id_ = finger;
  touch_usb_events_ |= 1;
  // The wake setting gates only the wake-up; the event bit and the interrupt come either way.
  if (wake_touch_) board_.wake();
  board_.nvic().raise(kIrq);
}

void Gpio::set_usb(bool on) {
  // Setting the same level again is no edge, so it leaves no event.
  if (usb_ == on) return;
  usb_ = on;
  touch_usb_events_ |= 2;
  if (wake_usb_) board_.wake();
  board_.nvic().raise(kIrq);
}

uint32_t Gpio::take_touch_usb_events() {
  const uint32_t e = touch_usb_events_;
  touch_usb_events_ = 0;
  return e;
}

void Gpio::led(int led, int on) {
  if (led < 0 || led > 2) return;
  const bool lit = on != 0;
  if (led_state_[led] == lit) return;
  led_state_[led] = lit;
  if (auto* p = board_.power()) p->level(kLedConsumer[led], lit);
  board_.note(std::string("led ") + kLedNames[led] + (lit ? " on" : " off"));
}

void Gpio::beep(int times) { board_.note("beep " + std::to_string(times)); }

// Books the whole burst ahead without advancing time: two beeps occupy 0-100 ms and 200-300 ms
// from now.
void Gpio::beeper_run(int times) {
  beep(times);
  auto* p = board_.power();
  for (int i = 0; p && i < times; i++) {
    const uint64_t start = board_.now_ns() + kBeepPeriodNs * static_cast<uint64_t>(i);
    p->busy(Consumer::Beeper, start, start + kBeepOnNs);
  }
}

void Gpio::beeper_pin(bool on) {
  if (auto* p = board_.power()) p->level(Consumer::Beeper, on);
}

void Gpio::motor_unlock() { board_.note("motor unlock"); }

void Gpio::motor_pins(bool forward, bool backward) {
  if (auto* p = board_.power()) {
    p->level(Consumer::MotorForward, forward);
    p->level(Consumer::MotorBackward, backward);
  }
}

}  // namespace sim
