// Device interrupt numbers of the microcontroller that the firmware binds: the vector table, the
// drivers and the emulated chip's interrupt controller and peripherals all take them from here.
#pragma once

enum {
  PMU_RTC_IRQn = 15,
  PIT1_IRQn = 3,  // periodic timer 0: the platform's 1 ms tick
  PIT2_IRQn = 4,  // periodic timer 1: the host UART window tick
  RADIO_IRQn = 20,  // the radio: the kit's link events, served by the kit's own handler
  TSI_IRQn = 23,
  SCI2_IRQn = 33,
  EPORT0_0_IRQn = 41,  // edge port 0 (and 2): pin n raises EPORT0_0_IRQn + n
  EPORT0_4_IRQn = 45,
  EPORT0_5_IRQn = 46,
  EPORT1_0_IRQn = 49,
  DEVICE_IRQ_COUNT = 64,
};
