// The energy meter: listens to the board's models (power_monitor.h), prices what they report
// with the board energy profile and integrates the current over virtual time, per profile entry,
// per core state and per radio state. Optionally writes the current over time as CSV.
//
// Changes arrive in time order except for a few stamped up to a second back (a sensor capture
// is known when its image is read out) or ahead (a byte on the wire, a beep): they wait in a
// queue and are integrated once nothing earlier can come.
#pragma once
#include <array>
#include <cstdio>
#include <queue>
#include <vector>

#include "energy_profile.h"
#include "power_monitor.h"

namespace sim {
class Board;
}

namespace sim::energy {

inline constexpr unsigned kCoreStates = 4, kRadioStates = 3;
inline constexpr std::array<const char*, kCoreStates> kCoreStateNames = {"run", "main_loop_spin", "wfi", "deep_sleep"};
inline constexpr std::array<const char*, kRadioStates> kRadioStateNames = {"off", "advertising", "connected"};

// What the meter has integrated, from its start up to `end_ns`. Charges in microampere-seconds.
struct EnergyTotals {
  uint64_t start_ns = 0, end_ns = 0;
  std::array<double, kEntryCount> uAs{};
  std::array<double, kCoreStates> core_s{}, core_uAs{};
  std::array<double, kRadioStates> radio_s{}, radio_uAs{};
  std::array<double, kConsumerCount> active_s{};  // time each switched consumer drew
  uint64_t wakes = 0;         // ends of a deep sleep
  double longest_awake_s = 0;  // the longest stretch between two deep sleeps (not a difference in since())
  uint64_t adc_samples = 0, sensor_captures = 0;
  double advertising_events = 0, connection_events = 0;
  // The advertising the firmware configured (the profile's interval until it does; power -1).
  uint32_t advertising_interval_ms = 0;
  int advertising_power = -1;

  double duration_s() const { return static_cast<double>(end_ns - start_ns) * 1e-9; }
  double charge_uAs() const;
  double asleep_s() const { return core_s[static_cast<unsigned>(CoreState::DeepSleep)]; }
  double awake_s() const { return duration_s() - asleep_s(); }
  // The difference of two readings: what happened in between.
  EnergyTotals since(const EnergyTotals& earlier) const;
};

class EnergyMeter final : public PowerMonitor {
 public:
  EnergyMeter(Board& board, const EnergyProfile& profile);
  ~EnergyMeter() override;
  EnergyMeter(const EnergyMeter&) = delete;
  EnergyMeter& operator=(const EnergyMeter&) = delete;

  // Columns: t_s, total_uA, then the current of each entry. A row at every change.
  void trace_to(std::FILE* csv);
  // Everything up to now. A change stamped back before a reading is counted from the reading on.
  EnergyTotals read();
  const EnergyProfile& profile() const { return profile_; }
  // The core's state as last reported (not yet integrated).
  CoreState core_state() const { return reported_core_; }

  // PowerMonitor
  void core(CoreState state) override;
  void core_clock(uint32_t hz) override;
  void radio(RadioState state) override;
  void advertising(uint32_t interval_ms, int power) override;
  void level(Consumer c, bool on) override;
  void busy(Consumer c, uint64_t start_ns, uint64_t end_ns) override;
  void sample(Consumer c) override;

 private:
  enum class Kind : uint8_t { Core, Clock, Radio, AdvInterval, Count };
  struct Change {
    uint64_t t, seq;
    Kind kind;
    uint8_t which;
    int32_t value;  // the state, the clock in Hz, or +1 / -1 for a consumer
    bool operator>(const Change& o) const { return t != o.t ? t > o.t : seq > o.seq; }
  };
  void push(uint64_t t, Kind kind, uint8_t which, int32_t value);
  void interval(Consumer c, uint64_t start_ns, uint64_t end_ns);
  void settle();  // integrates what nothing earlier can precede any more
  void integrate_changes(uint64_t upto);  // every change up to UPTO, the open intervals begun by then
  void integrate_to(uint64_t t_ns);
  void apply(const Change& c);
  void update_currents();
  void note_awake_stretch();
  void write_row();

  Board& board_;
  const EnergyProfile profile_;
  std::priority_queue<Change, std::vector<Change>, std::greater<Change>> queue_;
  uint64_t seq_ = 0;
  CoreState reported_core_ = CoreState::Run;

  // State at the integration point.
  uint64_t at_ns_ = 0;
  CoreState core_ = CoreState::Run;
  uint32_t clock_hz_ = 8000000;
  RadioState radio_ = RadioState::Off;
  double adv_interval_ms_ = 0;
  uint64_t awake_since_ns_ = 0;
  std::array<int, kConsumerCount> active_{};
  std::array<double, kEntryCount> current_{};
  EnergyTotals totals_;

  // Switched levels as last reported, and the open interval of each consumer, which a busy
  // period that starts where it ends lengthens.
  std::array<bool, kConsumerCount> level_{};
  struct Open {
    bool valid = false;
    uint64_t start = 0, end = 0;
  };
  std::array<Open, kConsumerCount> open_{};
  void commit(uint8_t c, Open& o);  // an open interval into the queue

  std::FILE* csv_ = nullptr;
  double last_row_total_ = -1;
};

}  // namespace sim::energy
