/*
 * Reads the board energy profile from JSON and checks it before anyone prices with it.
 * load_profile() fetches the text and parse_profile() walks it through a Reader, which keeps the
 * first error and turns later lookups into no-ops, so the long list of figures needs no check
 * after each line. The battery curve is checked point by point, and cutoff_soc_pct() relies on its
 * order to find the charge left at the cutoff voltage.
 */
#include "energy_profile.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace sim::energy {
namespace {

using nlohmann::json;

// One figure of the file; a missing or unusable one names itself in the error.
struct Reader {
  const json& root;
  std::string error;

  // The result points into PARENT and is valid only as long as that document. Null means an error
  // is recorded, now or earlier.
  const json* object(const json& parent, const std::string& key, const std::string& where) {
    if (!error.empty()) return nullptr;
    auto it = parent.find(key);
    if (it == parent.end() || !it->is_object()) {
      error = where + key + ": missing or not an object";
      return nullptr;
    }
    return &*it;
  }
  // A null PARENT is skipped quietly, as object() has already recorded why. On failure *out keeps
  // its value. Zero passes unless POSITIVE is set.
  void number(const json* parent, const char* key, const std::string& where, double* out, bool positive = false) {
    if (!parent || !error.empty()) return;
    auto it = parent->find(key);
    if (it == parent->end() || !it->is_number()) {
      error = where + key + ": missing or not a number";
      return;
    }
    const double v = it->get<double>();
    if (!std::isfinite(v) || v < 0 || (positive && v == 0)) {
      error = where + key + ": " + it->dump() + (positive ? " is not above zero" : " is negative");
      return;
    }
    *out = v;
  }
  // Texts are optional: a missing one, or one of another type, gives an empty string and no error.
  std::string text(const json* parent, const char* key) {
    if (!parent) return {};
    auto it = parent->find(key);
    return it != parent->end() && it->is_string() ? it->get<std::string>() : std::string{};
  }
};

}  // namespace

double EnergyProfile::cutoff_soc_pct() const {
  // The curve falls from full; between two points the voltage is taken as a straight line.
  for (size_t i = 1; i < curve.size(); i++) {
    const auto [soc_hi, v_hi] = curve[i - 1];
    const auto [soc_lo, v_lo] = curve[i];
    if (cutoff_V >= v_lo) {
      // Reached only in the first segment, for a cutoff at or above the full voltage; in later
      // ones the segment before would have matched.
      if (cutoff_V >= v_hi) return soc_hi;
      // Here v_lo <= cutoff_V < v_hi, so the divisor is above zero. Between (100 %, 3.0 V) and (50
      // %, 2.8 V), a cutoff of 2.9 V gives 50 + 50 * 0.1 / 0.2 = 75 %.
      return soc_lo + (soc_hi - soc_lo) * (cutoff_V - v_lo) / (v_hi - v_lo);
    }
  }
  // The cutoff lies below the whole curve, so its last point counts; a curve of one point ends up
  // here too.
  return curve.empty() ? 0.0 : curve.back().first;
}

bool parse_profile(const std::string& text, EnergyProfile* p, std::string* error) {
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // test catches.
  json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    *error = "not a JSON object";
    return false;
  }
  Reader r{root, {}};
  // Filled on the side and moved to *p only when everything has passed, so a failed parse leaves
  // the caller's profile untouched.
  EnergyProfile out;
  out.board = r.text(&root, "board");
  const json* c = r.object(root, "consumers", "");
  // Finds an entry by the name that also heads its column in the meter's trace, and stores its
  // source. Every entry's object must be present, even if a figure in it is zero.
  auto entry = [&](Entry e) {
    const std::string name = kEntryNames[static_cast<unsigned>(e)];
    const json* o = c ? r.object(*c, name, "consumers.") : nullptr;
    out.sources[static_cast<unsigned>(e)] = r.text(o, "source");
    return o;
  };
  const std::string w = "consumers.";
  const json* core = entry(Entry::Core);
  r.number(core, "run_uA_per_MHz", w + "core.", &out.core_run_uA_per_MHz);
  r.number(core, "wfi_uA_per_MHz", w + "core.", &out.core_wfi_uA_per_MHz);
  r.number(core, "deep_sleep_uA", w + "core.", &out.core_deep_sleep_uA);
  r.number(entry(Entry::LedRed), "on_uA", w + "led_red.", &out.led_uA[0]);
  r.number(entry(Entry::LedBlue), "on_uA", w + "led_blue.", &out.led_uA[1]);
  r.number(entry(Entry::LedGreen), "on_uA", w + "led_green.", &out.led_uA[2]);
  r.number(entry(Entry::Beeper), "on_uA", w + "beeper.", &out.beeper_uA);
  r.number(entry(Entry::MotorForward), "on_uA", w + "motor_forward.", &out.motor_forward_uA);
  r.number(entry(Entry::MotorBackward), "on_uA", w + "motor_backward.", &out.motor_backward_uA);
  const json* sensor = entry(Entry::Sensor);
  r.number(sensor, "capture_uA", w + "sensor.", &out.sensor_capture_uA);
  r.number(sensor, "capture_ms", w + "sensor.", &out.sensor_capture_ms);
  r.number(sensor, "standby_uA", w + "sensor.", &out.sensor_standby_uA);
  // A capture is reported when its image is read out, and the meter waits a second for such reports.
  if (r.error.empty() && out.sensor_capture_ms > 1000) r.error = "consumers.sensor.capture_ms: more than 1000";
  const json* radio = entry(Entry::Radio);
  r.number(radio, "advertising_event_uC", w + "radio.", &out.adv_event_uC);
  // Must be above zero, as the meter divides by this interval to count events; the connection
  // interval below likewise.
  r.number(radio, "advertising_interval_ms", w + "radio.", &out.adv_interval_ms, true);
  r.number(radio, "advertising_power", w + "radio.", &out.adv_power);
  r.number(radio, "connection_event_uC", w + "radio.", &out.conn_event_uC);
  r.number(radio, "connection_interval_ms", w + "radio.", &out.conn_interval_ms, true);
  r.number(radio, "idle_uA", w + "radio.", &out.radio_idle_uA);
  r.number(entry(Entry::Uart), "active_uA", w + "uart.", &out.uart_active_uA);
  const json* adc = entry(Entry::Adc);
  r.number(adc, "sample_uA", w + "adc.", &out.adc_sample_uA);
  r.number(adc, "sample_us", w + "adc.", &out.adc_sample_us);
  r.number(adc, "divider_uA", w + "adc.", &out.adc_divider_uA);
  r.number(entry(Entry::Regulator), "quiescent_uA", w + "regulator.", &out.regulator_uA);

  const json* bat = r.object(root, "battery", "");
  r.number(bat, "capacity_mAh", "battery.", &out.capacity_mAh, true);
  r.number(bat, "cutoff_V", "battery.", &out.cutoff_V);
  r.number(bat, "self_discharge_pct_per_month", "battery.", &out.self_discharge_pct_per_month);
  out.battery_source = r.text(bat, "source");
  if (r.error.empty() && bat) {
    auto it = bat->find("curve");
    if (it == bat->end() || !it->is_array() || it->size() < 2) r.error = "battery.curve: missing or fewer than two points";
    // The error is tested before it->size(): if the curve is missing, the iterator points at no
    // element and must not be followed.
    for (size_t i = 0; r.error.empty() && i < it->size(); i++) {
      const json& pt = (*it)[i];
      const std::string where = "battery.curve[" + std::to_string(i) + "]: ";
      if (!pt.is_array() || pt.size() != 2 || !pt[0].is_number() || !pt[1].is_number()) {
        r.error = where + "not a [percent, volts] pair";
        break;
      }
      // Both values must fall strictly from point to point: [100, 3.0] followed by [100, 2.9] is
      // refused, because the percentage stays the same.
      const double soc = pt[0].get<double>(), v = pt[1].get<double>();
      if (!std::isfinite(soc) || !std::isfinite(v) || soc < 0 || soc > 100 || v <= 0)
        r.error = where + "percent outside 0..100 or volts not above zero";
      else if (!out.curve.empty() && (soc >= out.curve.back().first || v >= out.curve.back().second))
        r.error = where + "the curve must run from full to empty with falling voltage";
      else
        out.curve.emplace_back(soc, v);
    }
  }
  if (!r.error.empty()) {
    *error = r.error;
    return false;
  }
  *p = std::move(out);
  return true;
}

bool load_profile(const std::string& path, EnergyProfile* profile, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot read";
    return false;
  }
  std::stringstream text;
  // An empty file leaves the text empty, which parse_profile() then reports as not a JSON object.
  text << in.rdbuf();
  if (!parse_profile(text.str(), profile, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace sim::energy
