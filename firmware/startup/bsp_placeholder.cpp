// Until the board layer is linked in: hand the platform an empty callback table.
#include "platform.h"
#include "startup.h"

extern "C" __attribute__((weak)) void BSP_initialize(void) {
  static const bspFuncCallback none = {};
  platform_board_create(&none);
}
