// The board energy profile: what each consumer of the lock board draws, read from a JSON file a
// board maker edits (sim/energy/board-energy.json documents every figure and its source).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "power_monitor.h"

namespace sim::energy {

// The profile's entries, one account of charge each (the board's list, power_monitor.h); the
// names are the file's and the report's.
enum class Entry : uint8_t { SIM_POWER_ACCOUNTS(SIM_POWER_ENUM, SIM_POWER_ENUM) };
inline constexpr auto kEntryNames = std::to_array<const char*>({SIM_POWER_ACCOUNTS(SIM_POWER_TEXT, SIM_POWER_TEXT)});
inline constexpr unsigned kEntryCount = kEntryNames.size();

struct EnergyProfile {
  std::string board;
  // Core: running and in WFI per MHz of the core clock; deep sleep flat.
  double core_run_uA_per_MHz = 0, core_wfi_uA_per_MHz = 0, core_deep_sleep_uA = 0;
  double led_uA[3] = {0, 0, 0};  // red, blue, green, lit
  double beeper_uA = 0;
  double motor_forward_uA = 0, motor_backward_uA = 0;
  double sensor_capture_uA = 0, sensor_capture_ms = 0, sensor_standby_uA = 0;
  // The advertising interval until the firmware configures one; the event's charge at the power
  // setting adv_power.
  double adv_event_uC = 0, adv_interval_ms = 0, adv_power = 0, conn_event_uC = 0, conn_interval_ms = 0, radio_idle_uA = 0;
  double uart_active_uA = 0;
  double adc_sample_uA = 0, adc_sample_us = 0, adc_divider_uA = 0;
  double regulator_uA = 0;
  // Battery: capacity, the open-circuit voltage against state of charge (percent, volts; from
  // full down), the cut-off voltage and self-discharge.
  double capacity_mAh = 0, cutoff_V = 0, self_discharge_pct_per_month = 0;
  std::vector<std::pair<double, double>> curve;
  std::array<std::string, kEntryCount> sources;  // each entry's "source" text
  std::string battery_source;

  // Average currents of the radio between its events.
  double advertising_uA(double interval_ms) const { return radio_idle_uA + adv_event_uC * 1000.0 / interval_ms; }
  double advertising_uA() const { return advertising_uA(adv_interval_ms); }
  double connected_uA() const { return radio_idle_uA + conn_event_uC * 1000.0 / conn_interval_ms; }
  // State of charge (percent) where the cell reaches the cut-off, and the charge above it.
  double cutoff_soc_pct() const;
  double usable_mAh() const { return capacity_mAh * (1.0 - cutoff_soc_pct() / 100.0); }
  // The cell's own loss as a steady current.
  double self_discharge_uA() const { return capacity_mAh * 1000.0 * self_discharge_pct_per_month / 100.0 / (30.0 * 24.0); }
};

// Reads and checks a profile: every figure present, a number, finite and not negative; the
// intervals and the capacity above zero; the curve from full to empty with falling voltage.
// False with the reason otherwise.
bool load_profile(const std::string& path, EnergyProfile* profile, std::string* error);
bool parse_profile(const std::string& text, EnergyProfile* profile, std::string* error);

}  // namespace sim::energy
