// serwick's checks of a boot-loader answer. The input is the command (code, P1, P2, the data
// count it expects) and the answer bytes that came; an answer taken as good must be complete,
// start right, echo the command and carry exactly the expected data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bootloader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t code = data[0];
  const uint8_t p1 = data[1];
  const uint8_t p2 = data[2];
  uint32_t expected = uint32_t{data[3]} << 8 | data[4];
  if (expected == 0 && (p2 & 1)) expected = FRAME_DATA_MAX;  // a fetch of the largest answer
  const uint8_t* answer = data + 5;
  const size_t came = size - 5;
  size_t used = came;
  if (came >= RESPONSE_HEADER_SIZE) {
    const size_t announced = serwick::announced_data(code, expected, answer);
    if (announced > FRAME_DATA_MAX) std::abort();
    // The exchange reads no more than the header announced.
    if (RESPONSE_HEADER_SIZE + announced < used) used = RESPONSE_HEADER_SIZE + announced;
  }
  const uint32_t status = serwick::check_answer(code, p1, p2, expected, answer, used);
  if (status == 0) {
    if (used != RESPONSE_HEADER_SIZE + expected) std::abort();
    if (answer[0] != serwick::BL_RESPONSE_START || answer[1] != code) std::abort();
  }
  return 0;
}
