// Status bytes the boot loader answers in place of the command code; the download tools name
// them in their messages.
#pragma once
#include <cstdint>

namespace bootsim {

// Status bytes the chip answers in place of the command code.
enum BootStatus : uint8_t {
  BL_STATUS_UNKNOWN_COMMAND = 0x01,
  BL_STATUS_BAD_LENGTH = 0x02,     // LEN or payload size not what the command takes
  BL_STATUS_BAD_ADDRESS = 0x03,    // range outside flash and RAM, or not flash for an erase
  BL_STATUS_BAD_PARAMETER = 0x04,  // divisor, hash mode, header digest, digest not started
  BL_STATUS_DENIED = 0x05,         // not authenticated, or the response did not check out
  BL_STATUS_RUN_FAILED = 0x06,     // executed code faulted or ran past its instruction budget
  BL_STATUS_NO_RANDOM = 0x07,      // no challenge could be drawn
};

}  // namespace bootsim
