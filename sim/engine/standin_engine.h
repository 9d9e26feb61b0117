// A stand-in for the separately flashed matching library on the simulated board. It keeps the
// library's entry table and command contract; sim/engine/README.md tells how it behaves.
#pragma once
#include <cstdint>

#include "standin_lib.h"

namespace sim {

class Board;

// Writes the stand-in's image into the flash at 0x08014000 and makes its entry table visible.
// Every chip reset installs the table again when the image is there, and none when the area
// is erased.
void engine_flash_standin(Board& board);

}  // namespace sim
