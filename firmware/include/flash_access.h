// Reading the embedded flash as memory. The linked port provides the accessors
// (port_access_impl.h): flash_read(addr, dst, len), flash_read32, flash_read16, flash_read8. On
// the target the flash is mapped at its address; on the host the simulated flash array answers.
#pragma once
#include <stdint.h>

#include "port_access_impl.h"
