// The working configuration of the peripherals (motor, LEDs, battery, radio) and its build
// defaults. The platform owns the working copy (g_periph_config), the board layer decodes the
// board record into it, and the LED engine reads its timings.
#pragma once
#include "lock_types.h"

// Build defaults of the working configuration, used at a first start.
#define MT_MODE 15
#define MT_FWD 120
#define MT_BWD 70
#define MT_INT 1000
#define MT_SFT_DET_CNT 8
#define MT_SMF_TOLE 7
#define MT_SFT_VAL 150
#define MT_SFT_CUR_T 8  // does not fit its 5-bit box field: a default box decodes it as 1
#define MT_SFT_CUR_CNT 8
#define MT_FWD_DLY 50
#define MT_BWD_DLY 50
#define MT_SFT_ROLL 50
#define MT_ULK_TOUT 2000
#define LED_MODE 15
#define LED_FLH_SDURA 500
#define LED_FLH_FDURA 150
#define LED_LIH_DURA 400
#define LED_BTH_DURA 2000
#define LED_BTH_FREQ 20
#define BAT_TYPE 0
#define BAT_VREF 3
#define BAT_LWAR 20
#define VER_NO 0x10
#define BT_ADV_TYPE 0
#define BT_ADV_PWD 15
#define BT_ADV_INT 1600
#define BT_ADV_DUTY 2

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  u8 mode;
  u16 forwardRun;
  u16 backwardRun;
  u32 interval;
  u8 shaft_detect_cnt;
  u8 smooth_toler;
  u16 shaft_adc_val;
  u8 shaft_curet_time;
  u8 shaft_curet_cnt;
  u16 fwd_det_delay;
  u16 bwd_det_delay;
  u16 shaft_rollback;
  u16 unlock_timeout;
} motorConfig;

typedef struct {
  u8 mode;
  u16 flash_slow_dura;   // ticks of 1 ms
  u16 flash_fast_dura;
  u16 light_dura;
  u16 breath_half_dura;
  u8 breath_freq;        // PWM period in ticks
} ledConfig;

typedef struct {
  u8 type;
  u8 adc_vref;
  u8 low_warn;  // battery percentage that counts as low; not carried in the box
} batteryConfig;

typedef struct {
  u8 version;
  u8 bt_adv_type;
  s8 bt_adv_power;
  u16 bt_adv_interval;
  u8 bt_adv_duty;
} miscConfig;

typedef struct periphConfig {
  motorConfig motor_conf;
  ledConfig led_conf;
  batteryConfig bat_conf;
  miscConfig misc_conf;
} periphConfig;

#ifdef __cplusplus
}

// The build defaults as a working configuration.
inline constexpr periphConfig kDefaultPeriphConfig = {
    {MT_MODE, MT_FWD, MT_BWD, MT_INT, MT_SFT_DET_CNT, MT_SMF_TOLE, MT_SFT_VAL, MT_SFT_CUR_T, MT_SFT_CUR_CNT,
     MT_FWD_DLY, MT_BWD_DLY, MT_SFT_ROLL, MT_ULK_TOUT},
    {LED_MODE, LED_FLH_SDURA, LED_FLH_FDURA, LED_LIH_DURA, LED_BTH_DURA, LED_BTH_FREQ},
    {BAT_TYPE, BAT_VREF, BAT_LWAR},
    {VER_NO, BT_ADV_TYPE, BT_ADV_PWD, BT_ADV_INT, BT_ADV_DUTY},
};
#endif
