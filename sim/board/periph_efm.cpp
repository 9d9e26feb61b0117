// Flash controller configuration registers: the key register opens them with the first key
// word and closes them with any other value; while closed, only the wait states of EFCR change
// and the access register ignores writes. The information area above the flash reads erased.
#include <memory>

#include "board.h"

namespace sim {
namespace {

using namespace chip::efm;

PeripheralRegistration efm("efm", [](Board& b) {
  RegFile& r = b.regs();
  r.declare(chip::kEfm);
  r.declare(chip::kEfmInfo);
  auto unlocked = std::make_shared<bool>(false);
  b.keep_state(*unlocked);
  // The key register reads 1 while the controller is open.
  r.on_write(kKey, [unlocked](uint32_t, uint32_t w) {
    *unlocked = w == kKeyUnlock;
    return *unlocked ? 1u : 0u;
  });
  r.on_write(kEfcr, [unlocked](uint32_t stored, uint32_t w) {
    return *unlocked ? w : (stored & ~kEfcrRwscMask) | (w & kEfcrRwscMask);
  });
  r.on_write(kAccess, [unlocked](uint32_t stored, uint32_t w) { return *unlocked ? w : stored; });
});

}  // namespace
}  // namespace sim
