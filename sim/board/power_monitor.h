// What the board's models tell about the current they draw, for an energy meter (sim/energy).
// The models say only what happens (a pin went high, the core entered WFI, a byte is on the
// wire); what each costs is the meter's business, from a board energy profile. With no monitor
// attached the board pays one pointer test per hook.
#pragma once
#include <array>
#include <cstdint>

namespace sim {

// What the core does. Spin is the main loop going round with nothing queued: the core executes
// at full speed on the real chip, although the simulation lets the time pass at once.
enum class CoreState : uint8_t { Run, Spin, Wfi, DeepSleep };
enum class RadioState : uint8_t { Off, Advertising, Connected };

// Every account of current on the board, in one list: the energy profile's entries in the
// profile's order, each with its name in the profile and the report. The models switch or pulse
// the SWITCHED ones, which are the Consumers below; the core, the radio and the regulator draw
// by their state alone.
#define SIM_POWER_ACCOUNTS(STATE, SWITCHED)                        \
  STATE(Core, "core")                                              \
  SWITCHED(LedRed, "led_red")                                      \
  SWITCHED(LedBlue, "led_blue")                                    \
  SWITCHED(LedGreen, "led_green")                                  \
  SWITCHED(Beeper, "beeper")                                       \
  SWITCHED(MotorForward, "motor_forward")                          \
  SWITCHED(MotorBackward, "motor_backward")                        \
  SWITCHED(Sensor, "sensor") /* capturing an image */              \
  STATE(Radio, "radio")                                            \
  SWITCHED(Uart, "uart") /* a byte on the host line, either way */ \
  SWITCHED(Adc, "adc")   /* one conversion */                      \
  STATE(Regulator, "regulator")
#define SIM_POWER_NONE(name, text)
#define SIM_POWER_ENUM(name, text) name,
#define SIM_POWER_TEXT(name, text) text,

enum class Consumer : uint8_t { SIM_POWER_ACCOUNTS(SIM_POWER_NONE, SIM_POWER_ENUM) };
inline constexpr auto kConsumerNames = std::to_array<const char*>({SIM_POWER_ACCOUNTS(SIM_POWER_NONE, SIM_POWER_TEXT)});
inline constexpr unsigned kConsumerCount = kConsumerNames.size();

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
