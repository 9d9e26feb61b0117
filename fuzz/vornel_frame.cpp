// Protocol A's image over the radio: BLE writes as they come, most of them 16-byte blocks under
// the build's key (the seeds are encrypted with it at build time), into the decryption and the
// commands behind it. Input as fuzzrig::run_rx_writes takes it.
#include <cstddef>
#include <cstdint>

#include "radio_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzrig::run_rx_writes(data, size);
  return 0;
}
