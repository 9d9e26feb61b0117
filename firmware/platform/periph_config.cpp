// The platform's working configuration. It holds the build defaults until the board record is
// loaded, so that nothing reading it early (the LED tick) sees zero timings.
#include "periph_config.h"
#include "platform.h"

periphConfig g_periph_config = kDefaultPeriphConfig;
