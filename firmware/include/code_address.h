// The address of firmware code as the chip sees it, for log lines that print function pointers:
// code_address(code), provided by the linked port (port_access_impl.h). On the host the image is
// loaded wherever the loader puts it, so the simulated board maps code to its offset in the image
// above the flash base, and the same run always logs the same text.
#pragma once
#include <stdint.h>

#include "port_access_impl.h"
