// The host protocol's byte-stream parser and the dispatcher behind it: every input is a run of
// received bytes on the byte-polling entry, with and without error replies.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware_rig.h"
#include "host_frame.h"
#include "host_fsm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  const std::vector<uint8_t> bytes = fuzzrig::without_flash_dumps(input, size);
  const uint8_t* data = bytes.data();
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  fuzzrig::run_input([&] {
    for (size_t i = 1; i < size; ++i) {
      if (mode & 1) {
        fsmTask(data[i]);
      } else {
        fsmGetFrame(data[i], mode & 2);
      }
    }
    if (mode & 1) fsmTask(-1);  // the line falls quiet
  });
  return 0;
}
