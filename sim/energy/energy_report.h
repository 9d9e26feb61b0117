// The energy report of a run: time in each state, charge per profile entry, the average current,
// the battery life that implies for the profile's cell, and the behaviours the charge goes to,
// per day, each marked as what the lock must do or as waste with what fixing it would save.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "energy_meter.h"
#include "energy_profile.h"

namespace sim::energy {

nlohmann::json energy_report(const EnergyProfile& profile, const EnergyTotals& totals, const std::string& profile_path);
// Writes the report as indented JSON; false with the reason when the file cannot be written.
bool write_energy_report(const std::string& path, const nlohmann::json& report, std::string* error);

}  // namespace sim::energy
