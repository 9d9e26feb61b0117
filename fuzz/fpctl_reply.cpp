// fpctl's reader of the lock's serial output: frames picked out of log text, fed in pieces of
// any size. Every frame it hands out must be one the lock could have built.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fpctl::FrameReader reader;
  // The first byte sets the piece size, as the serial line's reads would cut the stream.
  const size_t piece = data[0] % 64 + 1;
  for (size_t at = 1; at < size; at += piece) {
    reader.feed(data + at, at + piece <= size ? piece : size - at);
    while (auto frame = reader.next()) {
      if (fpctl::build_frame(frame->address, frame->pid, frame->payload).empty()) std::abort();
      if (frame->pid == PID_DEBUG_PRINT) (void)fpctl::debug_print_text(*frame);
    }
    (void)reader.take_log_lines();
  }
  return 0;
}
