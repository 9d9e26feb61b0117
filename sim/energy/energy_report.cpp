/*
 * Turns the totals of a run and the profile they were metered with into the JSON report, and
 * writes it to a file. energy_report derives the average current and a per-day factor from the
 * run's length, then uses both for the battery life and for the list of behaviours. The behaviours
 * regroup the charges by what the lock was doing, so one of them can join several entries or take
 * part of one. Charges stay in microampere-seconds over the run until uAh converts them for the
 * report.
 */
#include "energy_report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

namespace sim::energy {
namespace {

using nlohmann::json;

constexpr double kDay = 86400;

// Decimals enough for the figures, without binary noise in the file.
double round_to(double v, double unit) { return std::round(v / unit) / (1.0 / unit); }
// One microampere-hour is 3600 microampere-seconds, so 7200 uAs becomes 2 uAh.
double uAh(double uAs) { return round_to(uAs / 3600.0, 1e-6); }
// A scoped enum does not convert to an integer by itself, and the totals' arrays are indexed by
// number; the three helpers below do the same for the other enumerations.
unsigned e(Entry x) { return static_cast<unsigned>(x); }
unsigned s(CoreState x) { return static_cast<unsigned>(x); }
unsigned r(RadioState x) { return static_cast<unsigned>(x); }
unsigned c(Consumer x) { return static_cast<unsigned>(x); }

// One row of the behaviour list. Its charges cover the whole run; energy_report scales them to a
// day.
struct Behaviour {
  const char* name;
  double uAs;
  const char* cause;  // "required": what the lock is asked to do; "fault": waste to remove
  // Owned text, because the awake core's note is formatted in a buffer local to behaviours().
  std::string note;
  // Zero leaves the two saving fields out of the report.
  double saving_uAs = 0;  // what removing the fault saves
};

// Splits two entries between rows: the sensor's into captures and standby, the ADC's into
// conversions and divider. What is taken out of one row is added to another, so the split leaves
// the sum of the rows unchanged.
std::vector<Behaviour> behaviours(const EnergyProfile& p, const EnergyTotals& t) {
  const double d = t.duration_s();
  const double spin = t.core_uAs[s(CoreState::Spin)];
  // Share of the running current that WFI still draws: at 100 uA/MHz running and 30 in WFI the
  // ratio is 0.3, and 70 % of the spin charge counts as saving. A profile may give zero for
  // running; the ratio 1 then avoids the division and claims no saving.
  const double wfi_ratio = p.core_run_uA_per_MHz > 0 ? p.core_wfi_uA_per_MHz / p.core_run_uA_per_MHz : 1.0;
  const double capture = t.active_s[c(Consumer::Sensor)] * p.sensor_capture_uA;
  const double divider = p.adc_divider_uA * d;
  // At least one, so a run without a counted wake puts its whole awake time in the note instead of
  // dividing by zero.
  const double wakes = static_cast<double>(std::max<uint64_t>(t.wakes, 1));
  char awake_note[200];
  std::snprintf(awake_note, sizeof awake_note,
                "the core awake, %.1f s per wake: the work, then the wake lock's grace after a touch and the "
                "status tick's whole second before it sleeps",
                t.awake_s() / wakes);
  // Spinning has its own row and is left out of the awake core's, or its charge would be counted
  // twice.
  std::vector<Behaviour> out = {
      {"awake core", t.core_uAs[s(CoreState::Run)] + t.core_uAs[s(CoreState::Wfi)], "required", awake_note},
      {"main loop spinning while awake", spin, "fault",
       "with nothing queued the main loop goes round feeding the watchdog at full speed instead of waiting for "
       "the next interrupt in WFI",
       spin * (1.0 - wfi_ratio)},
      {"LED effects",
       t.uAs[e(Entry::LedRed)] + t.uAs[e(Entry::LedBlue)] + t.uAs[e(Entry::LedGreen)], "required",
       "lit time of each colour as the LED engine drives the pins, breathing's PWM duty included"},
      {"advertising", t.radio_uAs[r(RadioState::Advertising)], "required", "the radio advertising whenever no phone is connected"},
      {"phone connections", t.radio_uAs[r(RadioState::Connected)], "required", "connection events while a phone is connected"},
      {"motor", t.uAs[e(Entry::MotorForward)] + t.uAs[e(Entry::MotorBackward)], "required", "the latch driven open and back"},
      {"beeper", t.uAs[e(Entry::Beeper)], "required", "beeps of the policy"},
      {"fingerprint captures", capture, "required", "the sensor imaging a finger"},
      {"sleep floor",
       t.core_uAs[s(CoreState::DeepSleep)] + t.uAs[e(Entry::Regulator)] + (t.uAs[e(Entry::Sensor)] - capture) + divider,
       "required", "core in deep sleep, regulator, sensor powered down, battery divider: drawn at all times"},
      {"host line", t.uAs[e(Entry::Uart)], "required", "bytes on the host UART, the debug log included"},
      {"battery readings", t.uAs[e(Entry::Adc)] - divider, "required", "ADC conversions of the battery"},
  };
  // Largest charge first; rows with equal charge, such as several at zero, keep the order above.
  std::stable_sort(out.begin(), out.end(), [](const Behaviour& a, const Behaviour& b) { return a.uAs > b.uAs; });
  return out;
}

}  // namespace

json energy_report(const EnergyProfile& p, const EnergyTotals& t, const std::string& profile_path) {
  const double d = t.duration_s();
  // A run of 43200 s gives the factor 2. A run of no length gives zero here and for the average,
  // so nothing is divided by zero.
  const double per_day = d > 0 ? kDay / d : 0;
  const double total = t.charge_uAs();
  const double average = d > 0 ? total / d : 0;
  json j;
  j["profile"] = profile_path;
  j["board"] = p.board;
  j["duration_s"] = round_to(d, 1e-6);
  j["awake_s"] = round_to(t.awake_s(), 1e-6);
  j["asleep_s"] = round_to(t.asleep_s(), 1e-6);
  j["wakes"] = t.wakes;
  j["longest_awake_s"] = round_to(t.longest_awake_s, 1e-3);
  json core;
  for (unsigned i = 0; i < kCoreStates; i++) core[kCoreStateNames[i]] = round_to(t.core_s[i], 1e-6);
  j["core_s"] = core;
  json radio;
  for (unsigned i = 0; i < kRadioStates; i++) radio[kRadioStateNames[i]] = round_to(t.radio_s[i], 1e-6);
  j["radio_s"] = radio;
  // Rounded down, so a fraction of an event is not reported as one.
  j["advertising_events"] = std::floor(t.advertising_events);
  j["connection_events"] = std::floor(t.connection_events);
  j["advertising_interval_ms"] = t.advertising_interval_ms;
  // A negative setting is reported as null and raises no warning below.
  j["advertising_power"] = t.advertising_power >= 0 ? json(t.advertising_power) : json(nullptr);
  // The warning changes no figure: the charges are reported as metered.
  if (t.advertising_power >= 0 && t.advertising_power != p.adv_power)
    j["warning"] = "the firmware advertises at power setting " + std::to_string(t.advertising_power) +
                   ", the profile's advertising event is for setting " + std::to_string(static_cast<int>(p.adv_power));
  json active;
  for (unsigned i = 0; i < kConsumerCount; i++) active[kConsumerNames[i]] = round_to(t.active_s[i], 1e-6);
  j["active_s"] = active;
  j["sensor_captures"] = t.sensor_captures;
  j["adc_samples"] = t.adc_samples;

  j["charge_uAh"] = uAh(total);
  json by;
  for (unsigned i = 0; i < kEntryCount; i++) by[kEntryNames[i]] = uAh(t.uAs[i]);
  j["by_consumer"] = by;
  json by_core;
  for (unsigned i = 0; i < kCoreStates; i++) by_core[kCoreStateNames[i]] = uAh(t.core_uAs[i]);
  j["by_core_state"] = by_core;
  j["average_uA"] = round_to(average, 1e-6);

  const double self = p.self_discharge_uA();
  const double usable_uAh = p.usable_mAh() * 1000.0;
  // Microampere-hours over microamperes give hours: 240000 uAh at 100 uA last 2400 h, which is 100
  // days. Without a positive current there is no finite life, and the report holds null.
  auto days = [&](double uA) { return uA > 0 ? json(round_to(usable_uAh / uA / 24.0, 0.01)) : json(nullptr); };
  j["battery"] = {{"capacity_mAh", p.capacity_mAh},
                  {"cutoff_V", p.cutoff_V},
                  {"usable_mAh", round_to(p.usable_mAh(), 0.01)},
                  {"self_discharge_uA", round_to(self, 1e-3)},
                  {"days_without_self_discharge", days(average)}};
  // The cell's own loss counts here but not in average_uA, which is the board's draw alone.
  j["battery_days"] = days(average + self);

  j["per_day_uAh"] = uAh(total * per_day);
  json list = json::array();
  for (const Behaviour& b : behaviours(p, t)) {
    json item = {{"behaviour", b.name},
                 {"uAh_per_day", uAh(b.uAs * per_day)},
                 {"share_pct", total > 0 ? round_to(100.0 * b.uAs / total, 0.01) : 0.0},
                 {"cause", b.cause},
                 {"note", b.note}};
    // The saved charge over the run's length is the current that would go away: 864000 uAs saved
    // in 86400 s is 10 uA, so a draw of 52 uA, self-discharge included, is recalculated at 42 uA.
    if (b.saving_uAs > 0) {
      item["saving_uAh_per_day"] = uAh(b.saving_uAs * per_day);
      item["battery_days_without"] = days(average + self - b.saving_uAs / d);
    }
    list.push_back(item);
  }
  j["behaviours"] = list;
  return j;
}

// Replaces a file already at PATH. A failed open skips the dump, and the second test of the stream
// reports it.
bool write_energy_report(const std::string& path, const json& report, std::string* error) {
  std::ofstream out(path);
  if (out) out << report.dump(2) << "\n";
  if (!out) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace sim::energy
