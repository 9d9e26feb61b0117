// Protocol B's image over the radio: BLE writes as they come, 20-byte clear frames assembled into
// packages and their commands, on a link paired or not (the image takes writes on an encrypted
// link only). Input as fuzzrig::run_rx_writes takes it.
#include <cstddef>
#include <cstdint>

#include "radio_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzrig::run_rx_writes(data, size);
  return 0;
}
