// The board's pins around the chip. Inputs the controller sets: the finger on the sensor, USB
// power, the charger, the battery level, pin 16 and the start-up strap; touch-down and USB
// changes are edges that wake the board and raise the edge-port interrupt. Outputs the firmware
// drives: the LEDs, the beeper, the motor and the watchdog feed; each change is a trace line.
#pragma once
#include <cstdint>

#include "chip_irq.h"

namespace sim {

class Board;

class Gpio {
 public:
  static constexpr unsigned kIrq = EPORT0_4_IRQn;  // edge port 0 pin 4: touch and USB detect
  // The battery reaches the 12-bit ADC through the board's divider: a cell at 4.4 V reads full
  // scale, 4095 (the build's default board configuration names this reference, code 3).
  static constexpr uint16_t kBatteryFullScale = 4095;
  static constexpr uint32_t kBatteryFullScaleMv = 4400;

  Gpio(Board& board, bool strap) : board_(board), strap_(strap) {}

  // Inputs, controller side
  void press(int finger);
  void lift() { finger_present_ = false; }
  void set_usb(bool on);
  void set_battery(uint16_t value) { battery_ = value; }
  void set_charge_full(bool on) { charge_full_ = on; }
  void set_pin16(bool high) { pin16_ = high; }
  void set_strap(bool high) { strap_ = high; }

  // Inputs, chip side
  int finger_present() const { return finger_present_; }
  int finger_id() const { return finger_id_; }
  int usb_present() const { return usb_; }
  int charge_full() const { return charge_full_; }
  uint16_t battery() const { return battery_; }
  int pin16() const { return pin16_; }
  int strap() const { return strap_; }
  uint32_t take_touch_usb_events();  // bit 0 touch went down, bit 1 USB changed; clears them
  void set_wake_sources(bool touch, bool usb) { wake_touch_ = touch, wake_usb_ = usb; }

  // Outputs
  void led(int led, int on);
  bool led_lit(int led) const { return led >= 0 && led < 3 && led_state_[led]; }
  void beep(int times);              // a burst of TIMES beeps: its trace line
  void beeper_run(int times);        // the beeper sounds TIMES beeps from now (host port)
  void beeper_pin(bool on);          // the beeper's drive pin (target port)
  void motor_unlock();
  void motor_pins(bool forward, bool backward);
  void watchdog_feed() { watchdog_count_++; }
  uint32_t watchdog_count() const { return watchdog_count_; }

 private:
  Board& board_;
  bool finger_present_ = false;
  int finger_id_ = 0;
  bool usb_ = false;
  bool charge_full_ = false;
  uint16_t battery_ = 3600;
  bool pin16_ = false;
  bool strap_ = false;
  uint32_t touch_usb_events_ = 0;
  bool wake_touch_ = true;
  bool wake_usb_ = true;
  bool led_state_[3] = {false, false, false};
  uint32_t watchdog_count_ = 0;
};

}  // namespace sim
