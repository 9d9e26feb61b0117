/*
 * Runs one energy measurement from the profile to the report. start loads the profile, opens the
 * optional trace and hands both to a new session, whose meter gathers the totals; finish reads
 * them, logs the summary and writes the report. The session owns the trace file and closes it when
 * destroyed.
 */
#include "energy_session.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "energy_report.h"

namespace sim::energy {

// Follows Linux's link to the running program, so the working directory does not matter. If the
// link cannot be read, the path is the bare file name.
std::string default_profile_path() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (exe.parent_path() / "board-energy.json").string();
}

std::unique_ptr<EnergySession> EnergySession::start(Board& board, const std::string& profile_path,
                                                    const std::string& trace_path, std::string* error) {
  // The profile is checked before the trace is opened, so a bad one does not truncate an earlier
  // trace.
  const std::string path = profile_path.empty() ? default_profile_path() : profile_path;
  EnergyProfile profile;
  if (!load_profile(path, &profile, error)) return nullptr;
  std::FILE* trace = nullptr;
  if (!trace_path.empty() && !(trace = std::fopen(trace_path.c_str(), "w"))) {
    *error = trace_path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<EnergySession> s(new EnergySession(board, profile, path));
  s->trace_ = trace;
  s->meter_.trace_to(trace);
  return s;
}

EnergySession::~EnergySession() {
  if (trace_) std::fclose(trace_);
}

bool EnergySession::finish(const std::string& report_path, std::ostream& log, std::string* error) {
  // Summary and report come from this one reading, so their figures agree.
  const EnergyTotals totals = meter_.read();
  const auto report = energy_report(meter_.profile(), totals, profile_path_);
  char line[200];
  // battery_days may be null, so it is printed through dump() rather than read as a number.
  std::snprintf(line, sizeof line, "energy: %.3f uAh in %.0f s (%.1f s awake), average %.2f uA, battery %s days\n",
                report["charge_uAh"].get<double>(), totals.duration_s(), totals.awake_s(),
                report["average_uA"].get<double>(), report["battery_days"].dump().c_str());
  log << line;
  if (trace_ && std::fflush(trace_) != 0) {
    *error = std::string("--energy-trace: ") + std::strerror(errno);
    return false;
  }
  return report_path.empty() || write_energy_report(report_path, report, error);
}

}  // namespace sim::energy
