#include "gpio.h"

#include <string>

#include "board.h"

namespace sim {

namespace {

constexpr const char* kLedNames[] = {"red", "blue", "green"};

}  // namespace

void Gpio::press(int finger) {
  finger_present_ = true;
  finger_id_ = finger;
  touch_usb_events_ |= 1;
  if (wake_touch_) board_.wake();
  board_.nvic().raise(kIrq);
}

void Gpio::set_usb(bool on) {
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
  board_.note(std::string("led ") + kLedNames[led] + (lit ? " on" : " off"));
}

void Gpio::beep(int times) { board_.note("beep " + std::to_string(times)); }

void Gpio::motor_unlock() { board_.note("motor unlock"); }

}  // namespace sim
