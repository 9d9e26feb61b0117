// The fingerprint sensor's registers follow the finger the script puts on the key.
#include "board.h"

namespace sim {
namespace {

using namespace chip::sensor;

PeripheralRegistration sensor("sensor", [](Board& b) {
  RegFile& r = b.regs();
  r.declare(chip::kSensor);
  r.on_read(kSr, [&b](uint32_t) { return b.gpio().finger_present() ? kSrFinger : 0u; });
  r.on_read(kFid,
            [&b](uint32_t) { return b.gpio().finger_present() ? static_cast<uint32_t>(b.gpio().finger_id()) : 0u; });
});

}  // namespace
}  // namespace sim
