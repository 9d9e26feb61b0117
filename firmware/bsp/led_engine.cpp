#include "led_engine.h"

#include <string.h>

#include "cpu_irq.h"

extern "C" {
volatile LED leds[LED_NUM];
volatile led_breath_t breath_var;
}

namespace {

// Until the board configuration hands the engine its timings it runs on the build defaults.
const ledConfig* led_conf = &kDefaultPeriphConfig.led_conf;
const ledPins* pins;

// Colour of the mixed LED in use and its call counter; both kept across effects.
u8 cur_type = LLED_RED;
u8 tick = 1;

constexpr u8 kPins = 3;  // the mixed LED has no pin of its own
// An endless effect counts down from the longest duration and starts over when it runs out.
constexpr u16 kEndlessDuration = LED_TIME_ENDLESS;

bool is_alternation(u8 status) { return status >= LED_ALTERNATE_RG && status <= LED_WATER_FLOW; }
bool is_timed(u8 status) { return status == LED_FLASH || status == LED_LIGHT || is_alternation(status); }

// The only calls through the pins: kept out of line so that the stack report sees them here.
__attribute__((noinline)) void pin_set(u8 led, u8 on) {
  if (led < kPins && pins) pins->set(led, on);
}
__attribute__((noinline)) u8 pin_get(u8 led) { return led < kPins && pins ? pins->get(led) : 0; }
void pin_toggle(u8 led) { pin_set(led, !pin_get(led)); }

void clear_breath() {
  breath_var.duty = 0;
  breath_var.flag = 0;
  breath_var.duty_cnt = 0;
  breath_var.direction = 0;
}

u16 flash_period(u8 flash_type) { return flash_type ? led_conf->flash_fast_dura : led_conf->flash_slow_dura; }

struct ColourPair {
  u8 first, second;
};
// Colours of the alternations LED_ALTERNATE_RG, _RB and _GB.
constexpr ColourPair kPairs[] = {{LLED_RED, LLED_GREEN}, {LLED_RED, LLED_BLUE}, {LLED_GREEN, LLED_BLUE}};

bool is_pair(u8 status) { return status >= LED_ALTERNATE_RG && status <= LED_ALTERNATE_GB; }

// The other colour of the running pair; a water flow keeps its colour.
u8 next_colour(u8 status, u8 colour) {
  if (!is_pair(status)) return colour;
  const ColourPair& pair = kPairs[status - LED_ALTERNATE_RG];
  return colour == pair.first ? pair.second : pair.first;
}

// One tick off a shared counter (16-bit, as the records wrap).
u16 count_down(volatile u16& counter) {
  const u16 left = static_cast<u16>(counter - 1);
  counter = left;
  return left;
}

void light_tick(u8 i) {
  if (count_down(leds[i].duration) == 0)
    LED_Off(i);
  else
    LED_On_dur(i);
}

// A counted effect ends at 0; an endless one starts over.
void count_down_end(u8 i) {
  if (leds[i].duration != 0) return;
  if (leds[i].always_on)
    leds[i].duration = kEndlessDuration;
  else
    LED_Off(i);
}

void flash_tick(u8 i) {
  const u16 period = flash_period(leds[i].flash_type);
  const u16 left = count_down(leds[i].duration);
  if (left % period == 0) LED_toggle(i);
  count_down_end(i);
}

void alternation_tick() {
  const u16 left = count_down(leds[LLED_MIXED].duration);
  if (left % led_conf->flash_slow_dura == 0) LED_toggle(LLED_MIXED);
  count_down_end(LLED_MIXED);
}

// Software PWM: lit for duty - 1 of every breath_freq ticks, duty ramping between 1 and the period,
// one step every breath_half_dura / breath_freq ticks.
void breath_tick(u8 i) {
  const u16 period = led_conf->breath_freq;
  const u16 step = period ? static_cast<u16>(led_conf->breath_half_dura / period) : u16{0};
  if (count_down(leds[i].duration) == 0) leds[i].duration = led_conf->breath_half_dura;
  // A box with a breathing period of 0 or longer than the half cycle gives no glow rather than a
  // division by zero.
  if (step == 0) return;
  const u16 left = leds[i].duration;
  if (left % period == 0) {
    if (left % step == 0) {
      breath_var.duty = static_cast<u8>(breath_var.direction ? breath_var.duty - 1 : breath_var.duty + 1);
      if (breath_var.duty >= period)
        breath_var.direction = 1;
      else if (breath_var.duty <= 1)
        breath_var.direction = 0;
    }
    breath_var.duty_cnt = breath_var.duty;
    if (breath_var.duty_cnt > 1 && breath_var.duty_cnt <= period) {
      LED_toggle(i);
      breath_var.flag = 1;
    }
  }
  if (breath_var.duty_cnt != 0 && count_down(breath_var.duty_cnt) == 0 && breath_var.flag) {
    breath_var.flag = 0;
    LED_toggle(i);
  }
}

// An effect has ended: bring back every suspended one.
void resume_suspended() {
  for (u8 j = 0; j < LED_NUM; j++) {
    switch (leds[j].pre_status) {
      case LED_ON: LED_On(j); break;
      case LED_BREATH:
        clear_breath();
        LED_Breath(j);
        break;
      case LED_FLASH:
        leds[j].status = LED_FLASH;
        leds[j].always_on = 1;
        leds[j].duration = kEndlessDuration;
        break;
      default: break;
    }
    leds[j].pre_status = LED_OFF;
  }
}

}  // namespace

extern "C" {

void LedInit(const ledConfig* conf, const ledPins* pin_ops) {
  const u32 m = cpu_irq_save();
  led_conf = conf;
  pins = pin_ops;
  for (auto& led : leds) {
    led.status = LED_OFF;
    led.pre_status = LED_OFF;
    led.duration = 0;
  }
  Led_All_Off();
  cpu_irq_restore(m);
}

void LED_On(u8 type) {
  const u32 m = cpu_irq_save();
  pin_set(type, 1);
  leds[type].status = LED_ON;
  cpu_irq_restore(m);
}

void LED_On_dur(u8 type) { pin_set(type, 1); }

void LED_Off(u8 type) {
  const u32 m = cpu_irq_save();
  if (type < kPins) {
    pin_set(type, 0);
    leds[type].status = LED_OFF;
  } else if (type == LLED_MIXED) {
    const u8 status = leds[type].status;
    if (is_pair(status)) {
      pin_set(kPairs[status - LED_ALTERNATE_RG].first, 0);
      pin_set(kPairs[status - LED_ALTERNATE_RG].second, 0);
    } else if (status == LED_WATER_FLOW) {
      for (u8 c = 0; c < kPins; c++) pin_set(c, 0);
    }
    if (is_alternation(status)) leds[type].status = LED_OFF;
  }
  clear_breath();
  cpu_irq_restore(m);
}

void Led_All_Off(void) {
  for (u8 i = 0; i < kPins; i++) LED_Off(i);
}

void LED_Breath(u8 type) {
  const u32 m = cpu_irq_save();
  leds[type].duration = led_conf->breath_half_dura;
  leds[type].status = LED_BREATH;
  cpu_irq_restore(m);
}

u8 LED_Status(u8 type) {
  if (type >= kPins) return 0;
  const u8 status = leds[type].status;
  const bool steady = status == LED_OFF || status == LED_ON || status == LED_FLASH_SLOW || status == LED_FLASH_BLINK;
  return steady && pin_get(type) ? 1 : 0;
}

void LED_toggle(u8 type) {
  if (type < kPins) {
    pin_toggle(type);
    return;
  }
  if (type != LLED_MIXED) return;
  if (++tick % 2 == 0) {
    tick = 0;
    const u8 previous = cur_type;
    cur_type = next_colour(leds[LLED_MIXED].status, cur_type);
    pin_set(previous, 0);
  }
  pin_toggle(cur_type);
}

void SetLedBeep_Status(u8 type, u8 status, int time) {
  if (type >= LED_NUM) return;
  const u32 m = cpu_irq_save();
  for (u8 i = 0; i < LED_NUM; i++) {
    const u8 running = leds[i].status;
    if (is_timed(running)) {
      if (i < type) {  // a running effect on a lower-numbered LED keeps priority
        cpu_irq_restore(m);
        return;
      }
      if (running == LED_FLASH && leds[i].always_on) leds[i].pre_status = LED_FLASH;
      LED_Off(i);
    }
    if (leds[i].status == LED_ON || leds[i].status == LED_BREATH) {
      leds[i].pre_status = leds[i].status;
      LED_Off(i);
    }
  }

  u8 speed = 0;
  if (status == LED_FLASH_SLOW) status = LED_FLASH;
  if (status == LED_FLASH_BLINK) {
    status = LED_FLASH;
    speed = 1;
  }
  // Alternations belong to the mixed LED whichever LED was named.
  if (is_alternation(status)) type = LLED_MIXED;
  volatile LED& led = leds[type];
  led.status = status;
  const bool endless = time == LED_TIME_ENDLESS;
  switch (status) {
    case LED_LIGHT: led.duration = static_cast<u16>(led_conf->light_dura * time); break;
    case LED_FLASH:
      led.flash_type = speed;
      led.always_on = endless;
      led.duration = endless ? kEndlessDuration : static_cast<u16>(flash_period(speed) * time * 2);
      break;
    case LED_BREATH: led.duration = static_cast<u16>(time); break;
    case LED_ALTERNATE_RG:
    case LED_ALTERNATE_RB:
    case LED_ALTERNATE_GB:
    case LED_WATER_FLOW:
      led.always_on = endless;
      led.duration = endless ? kEndlessDuration : static_cast<u16>(led_conf->flash_slow_dura * time * 2);
      break;
    default: break;  // LED_OFF, LED_ON: the pin is left as it is
  }
  cpu_irq_restore(m);
}

void Ledflash_timer_isr(void) {
  for (u8 i = 0; i < LED_NUM; i++) {
    const u8 status = leds[i].status;
    if (!is_timed(status) && status != LED_BREATH) continue;
    if (status == LED_LIGHT)
      light_tick(i);
    else if (status == LED_FLASH)
      flash_tick(i);
    else if (status == LED_BREATH)
      breath_tick(i);
    else
      alternation_tick();
    if (leds[i].status == LED_OFF) resume_suspended();
  }
}

}  // extern "C"
