// Blocks the firmware only configures, whose registers hold what is written (flags of the
// power control block's status clear on 1): the I/O controller, the timer controller, the
// watchdog, the cache controllers, the power control block and its NVRAM, the core's system
// control space as the host build reaches it, and the edge ports, which the emulated chip wires
// to the board (sim/target/chip_periph.cpp) and the host build's driver tests read as stored.
// Also where the register file's fault lines join the board's trace.
#include "board.h"

namespace sim {
namespace {

PeripheralRegistration plain("plain", [](Board& b) {
  RegFile& r = b.regs();
  r.on_fault([&b](const std::string& line) { b.note(line); });
  for (const chip::Block* blk : {&chip::kIoctrl, &chip::kTc, &chip::kWdt, &chip::kCache, &chip::kPci, &chip::kScs})
    r.declare(*blk);
  for (const chip::Block& blk : chip::kEport) r.declare(blk);
});

}  // namespace
}  // namespace sim
