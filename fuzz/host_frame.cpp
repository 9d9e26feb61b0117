// The whole-frame checker and the dispatcher behind it: every input is a run of serial bursts,
// each one delimited frame as the receive window hands it over (first byte: its length).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware_rig.h"
#include "host_frame.h"
#include "host_fsm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  const std::vector<uint8_t> bytes = fuzzrig::without_flash_dumps(input, size);
  const uint8_t* data = bytes.data();
  fuzzrig::run_input([&] {
    fuzzrig::for_each_record(data, size, [](const uint8_t* burst, size_t n) {
      // A copy of exactly the burst, so the sanitizer sees any read past it.
      const std::vector<uint8_t> copy(burst, burst + n);
      qvFsmTask_v2(copy.data(), static_cast<uint8_t>(n));
    });
  });
  return 0;
}
