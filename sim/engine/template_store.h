// Flash records of the stand-in matching library: one template per enrolled id in the template
// area and the sensor property page. Reads go to the flash as memory; every erase and program
// goes through the keyed host services the firmware lent the library, as on the chip.
#pragma once
#include <cstdint>

#include "binlib.h"

namespace sim::standin {

constexpr uint32_t kFingerIds = 15;  // ids 0 to 14

struct Template {
  uint32_t finger = 0;      // identity of the finger that was enrolled
  uint32_t placements = 0;  // placements it was enrolled with
};

// Address of id ID's record: the first sub-template slot of its group (ids 0-9 own 8 slots
// each, ids 10-14 own 3).
uint32_t template_addr(uint32_t id);

// The record of ID when one is stored intact.
bool template_read(uint32_t id, Template* out);
bool template_write(const bin_funcs_t& host, uint32_t id, const Template& t);
bool template_erase(const bin_funcs_t& host, uint32_t id);

enum class PropertyState { Erased, Valid, Corrupt };
PropertyState properties_state();
// Calibrates the sensor and stores its parameters on the property page.
bool properties_write(const bin_funcs_t& host);

}  // namespace sim::standin
