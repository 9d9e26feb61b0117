// The LEDs and the effects of the LED engine, as those who request them name them.
#pragma once

#define LED_PERIOD 1  // the engine's tick, in 1 ms ticks

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  LLED_RED = 0,
  LLED_BLUE = 1,
  LLED_GREEN = 2,
  LLED_MIXED = 3,  // virtual: its effects drive two of the three colours
  LED_NUM = 4,
} LED_type;

typedef enum {
  LED_OFF = 0,
  LED_ON = 1,
  LED_LIGHT = 2,        // timed light
  LED_FLASH = 3,
  LED_FLASH_SLOW = 4,   // requests only: stored as LED_FLASH, flash_type 0
  LED_FLASH_BLINK = 5,  // requests only: stored as LED_FLASH, flash_type 1
  LED_BREATH = 6,
  LED_ALTERNATE_RG = 7,
  LED_ALTERNATE_RB = 8,
  LED_ALTERNATE_GB = 9,
  LED_WATER_FLOW = 10,
} LED_status;

#define LED_TIME_ENDLESS 0xFFFF  // count of an endless effect

#ifdef __cplusplus
}
#endif
