// Raw attribute-protocol PDUs from a central into the radio kit serving the lock's GATT
// application: the kit's checks of each request, the application's answers, and what writes to
// the receive characteristic set off on the lock task. Input: a flags byte (bit 0: pair after
// connecting), then length-prefixed PDUs; an empty one reconnects. The rig checks every answer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware_rig.h"
#include "radio_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  const std::vector<uint8_t> bytes = fuzzrig::without_flash_dumps(input, size);
  fuzzrig::run_link_records(bytes.data(), size, [](fuzzrig::Link& link, const uint8_t* pdu, size_t n, uint8_t) {
    link.send(sim::att::Pdu(pdu, pdu + n));
  });
  return 0;
}
