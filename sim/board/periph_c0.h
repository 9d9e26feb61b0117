// The simulated companion core's edge ports: a pin reads back what it drives when it is an
// output and the level set here when it is an input.
#pragma once

namespace sim {

// Level at companion-core pin 0..15 (0..7 port 0, 8..15 port 1) while it is an input; low after reset.
void c0_set_input_level(unsigned pin, bool high);

}  // namespace sim
