// An energy measurement as locksim runs one: the profile read, the meter on the board from power-up,
// the CSV trace of the current, and at the end the JSON report and a one-line summary.
#pragma once
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "energy_meter.h"
#include "energy_profile.h"

namespace sim::energy {

// The profile next to the running program (the build puts sim/energy/board-energy.json there).
std::string default_profile_path();

class EnergySession {
 public:
  // Null with the reason when the profile is unusable or the trace file cannot be written.
  static std::unique_ptr<EnergySession> start(Board& board, const std::string& profile_path,
                                              const std::string& trace_path, std::string* error);
  ~EnergySession();
  EnergySession(const EnergySession&) = delete;
  EnergySession& operator=(const EnergySession&) = delete;

  // Reads the meter: writes the report to REPORT_PATH (none when empty) and the summary to LOG.
  bool finish(const std::string& report_path, std::ostream& log, std::string* error);

 private:
  EnergySession(Board& board, const EnergyProfile& profile, std::string profile_path)
      : meter_(board, profile), profile_path_(std::move(profile_path)) {}
  EnergyMeter meter_;
  std::string profile_path_;
  std::FILE* trace_ = nullptr;
};

}  // namespace sim::energy
