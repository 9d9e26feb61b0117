// The fingerprint sensor's registers follow the finger the script puts on the key.
#include "periph_sensor.h"

#include "board.h"

namespace sim {
namespace {

PeripheralRegistration sensor("sensor", [](Board& b) {
  RegFile& r = b.regs();
  r.on_read(SENSOR_SR_ADDR, [&b](uint32_t) { return b.gpio().finger_present() ? SENSOR_SR_FINGER : 0u; });
  r.on_read(SENSOR_FID_ADDR, [&b](uint32_t) {
    if (auto* p = b.power()) p->sample(Consumer::Sensor);  // reading the image out ends a capture
    return b.gpio().finger_present() ? static_cast<uint32_t>(b.gpio().finger_id()) : 0u;
  });
  r.read_only(SENSOR_SR_ADDR);
  r.read_only(SENSOR_FID_ADDR);
});

}  // namespace
}  // namespace sim
