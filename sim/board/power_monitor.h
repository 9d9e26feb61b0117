// What the board's models tell about the current they draw, for an energy meter (sim/energy).
// The models say only what happens (a pin went high, the core entered WFI, a byte is on the
// wire); what each costs is the meter's business, from a board energy profile. With no monitor
// attached the board pays one pointer test per hook.
#pragma once
#include <cstdint>

namespace sim {

// What the core does. Spin is the main loop going round with nothing queued: the core executes
// at full speed on the real chip, although the simulation lets the time pass at once.
enum class CoreState : uint8_t { Run, Spin, Wfi, DeepSleep };
enum class RadioState : uint8_t { Off, Advertising, Connected };

// The consumers the models switch or pulse; the core and the radio have states of their own.
enum class Consumer : uint8_t {
  LedRed,
  LedBlue,
  LedGreen,
  Beeper,
  MotorForward,
  MotorBackward,
  Sensor,  // capturing an image
  Uart,    // a byte on the host line, either way
  Adc,     // one conversion
};
inline constexpr unsigned kConsumerCount = 9;

class PowerMonitor {
 public:
  virtual ~PowerMonitor() = default;
  // All from now on (the board's virtual time).
  virtual void core(CoreState state) = 0;
  virtual void core_clock(uint32_t hz) = 0;
  virtual void radio(RadioState state) = 0;
  // The firmware configured the radio's advertising: its interval and its power setting.
  virtual void advertising(uint32_t interval_ms, int power) = 0;
  virtual void level(Consumer c, bool on) = 0;
  // C draws between two instants (the start may lie up to a second back).
  virtual void busy(Consumer c, uint64_t start_ns, uint64_t end_ns) = 0;
  // One event whose length the profile knows: an ADC conversion starts now; a sensor capture
  // ends now, when its image is read out.
  virtual void sample(Consumer c) = 0;
};

}  // namespace sim
