// BLE writes through their routing: host frames to the dispatcher, A5 A5 frames to the factory
// test, anything else dropped. Every input is a run of writes (first byte: the write's length),
// each handed over as the radio's callback stores it: the length byte, then the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bsp_board.h"
#include "firmware_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  const std::vector<uint8_t> bytes = fuzzrig::without_flash_dumps(input, size);
  const uint8_t* data = bytes.data();
  fuzzrig::run_input([&] {
    fuzzrig::for_each_record(data, size, [](const uint8_t* write, size_t n) {
      std::vector<uint8_t> request(1 + n);
      request[0] = static_cast<uint8_t>(n);
      std::copy(write, write + n, request.begin() + 1);
      BSP_bluetooth_process(request.data());
    });
  });
  return 0;
}
