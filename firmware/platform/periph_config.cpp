// The platform's working configuration. It holds the build defaults until the board record is
// loaded, so that nothing reading it early (the LED tick) sees zero timings.
#include "board_property.h"
#include "platform.h"

periphConfig g_periph_config = kDefaultPeriphConfig;
