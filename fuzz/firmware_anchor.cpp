// Part of the firmware object the rigs link: lets FirmwareRam find which loaded object that is.
#include "firmware_ram.h"

extern "C" const void* fuzzrig_firmware_anchor() { return reinterpret_cast<const void*>(&fuzzrig_firmware_anchor); }
