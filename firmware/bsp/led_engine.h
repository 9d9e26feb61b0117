// Timed LED effects on the red, blue and green LEDs, run from the 1 ms tick: timed light, slow and
// fast flashing, a software-PWM breathing glow and alternation of two colours on a virtual mixed
// LED. A new effect suspends a steady light, a glow or an endless flash, which resume after it.
#pragma once
#include "led_effects.h"
#include "lock_types.h"
#include "periph_config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  u8 pin_num;     // not used by the engine
  u8 pre_status;  // LED_status to resume after the current temporary effect; LED_OFF: none
  u8 status;      // LED_status running
  u16 duration;   // ticks left
  u8 flash_type;  // 0 slow, 1 fast
  u8 always_on;   // endless: the duration is reloaded when it runs out
} LED;

typedef struct {
  u8 duty;       // on-time in ticks per PWM period
  u8 flag;       // 1 while in the on-part of a period
  u16 duty_cnt;  // ticks left of the on-part
  u8 direction;  // 0 rising, 1 falling
} led_breath_t;

// Shared with the tick interrupt; requests from thread mode mask it while they write.
extern volatile LED leds[LED_NUM];
extern volatile led_breath_t breath_var;

// The LED pins as the engine drives them: the platform hands it the port's pin operations.
typedef struct {
  void (*set)(u8 led, u8 on);
  u8 (*get)(u8 led);
} ledPins;

// Timings, which the engine reads live from CONF, and the pins. Until then the engine runs on the
// build defaults and lights nothing.
void LedInit(const ledConfig* conf, const ledPins* pins);
void LED_On(u8 type);                 // pin on, status LED_ON
void LED_On_dur(u8 type);             // pin on, status unchanged
void LED_Off(u8 type);
void Led_All_Off(void);
void LED_Breath(u8 type);
// 1 when the pin is lit and no timed effect or glow runs on it.
u8 LED_Status(u8 type);
void LED_toggle(u8 type);
// Requests effect STATUS on LED TYPE; TIME is a count, LED_TIME_ENDLESS for endless.
void SetLedBeep_Status(u8 type, u8 status, int time);
void Ledflash_timer_isr(void);

#ifdef __cplusplus
}
#endif
