// Flash controller configuration registers: the key register opens them with the first key
// word and closes them with any other value; while closed, only the wait states of EFCR change
// and the access register ignores writes.
#include <memory>

#include "board.h"
#include "chip_efm.h"

namespace sim {
namespace {

PeripheralRegistration efm("efm", [](Board& b) {
  RegFile& r = b.regs();
  auto unlocked = std::make_shared<bool>(false);
  b.keep_state(*unlocked);
  // The key register reads 1 while the controller is open.
  r.on_write(EFM_KEY_ADDR, [unlocked](uint32_t, uint32_t w) {
    *unlocked = w == EFM_KEY_UNLOCK;
    return *unlocked ? 1u : 0u;
  });
  r.on_write(EFM_EFCR_ADDR, [unlocked](uint32_t stored, uint32_t w) {
    return *unlocked ? w : (stored & ~EFM_EFCR_RWSC_MASK) | (w & EFM_EFCR_RWSC_MASK);
  });
  r.on_write(EFM_ACCESS_ADDR, [unlocked](uint32_t stored, uint32_t w) { return *unlocked ? w : stored; });
});

}  // namespace
}  // namespace sim
