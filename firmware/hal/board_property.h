// The board record (peripheral configuration box, fingerprint attributes, BLE name, date) and the
// unlock log, both kept in the embedded flash, and the working configuration decoded from the box.
#pragma once
#include <stddef.h>

#include "flash_map.h"
#include "lock_types.h"
#include "time_conv.h"

#define USER_CFG_DATA_ADDR BOARD_RECORD_ADDR             // 0x08022000, the board record
#define UNLOCK_RECORD_ADDR (USER_CFG_DATA_ADDR + 0x800u)  // 0x08022800, the unlock log
#define DATA_VFY_KEY 0xA55Au                              // `saved` of an initialised record
#define BLE_NAME_LENGTH 24
#define FP_ATTR_NUM 20       // entries of fp_used_attr
#define FP_ATTR_ID_NUM 15    // entries in use: one per fingerprint id of the engine
#define MAX_UNLOCK_ITEM 127
#define UNLOCK_PER_ITEM_LEN 6
#define UNLOCK_RECORD_LEN (2 + MAX_UNLOCK_ITEM * UNLOCK_PER_ITEM_LEN)  // 764
#define CONFIG_BOX_LEN 22

#ifndef DEFAULT_UART_SVC_ADV_NAME
#define DEFAULT_UART_SVC_ADV_NAME "FP_LOCK"  // fits the 12-byte advertising-name buffer
#endif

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
#define BOX_POLICY 0

#ifdef __cplusplus
extern "C" {
#endif

// The packed configuration box: an external format, read and written by the host protocol and
// protocol A. Decoding of each field is in config_box_decode.
typedef struct {
  u8 policy;    // 0: not decoded
  u8 ver;       // 1: misc version
  u8 mode;      // 2: battery type 7-6, battery vref 5-4, motor mode 3-0
  u8 adv;       // 3: adv type 7-5; power: bit 4 set = +bits 3-0, clear = -bits 3-0
  u8 interval;  // 4: unlock timeout 7-4, adv interval 3-0
  u8 duty;      // 5
  u8 hint;      // 6: shaft detect count 7-4, LED mode 3-0
  u8 adc;       // 7: smooth tolerance 7-5, shaft adc value 4-0
  u8 block;     // 8: shaft current time 7-3, shaft current count 2-0
  u8 delay;     // 9: forward delay 7-4, backward delay 3-0
  u16 wait;     // 10-11: motor interval
  u8 roll;      // 12
  u8 frun;      // 13
  u8 brun;      // 14
  u8 sflash;    // 15
  u8 qflash;    // 16
  u8 light;     // 17
  u8 breath;    // 18
  u8 bfreq;     // 19
  u8 reserved;  // 20: not decoded
} ConfigBox_t;  // byte 21 is padding

typedef struct {
  u8 used;
  u16 fid;
  u8 attribute;
} fpContext;

typedef struct {
  ConfigBox_t configBox;
  fpContext fp_used_attr[FP_ATTR_NUM];
  u8 bt_adv_name[BLE_NAME_LENGTH + 1];
  tm_date s_date;
  u16 saved;
} boardContext;  // 200 bytes, stored byte for byte as it lies in memory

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

extern boardContext bsp_ctx;

// Start-up load: reads the record, or creates it with the build defaults (and clears the unlock
// log) when it was never initialised; decodes it into the working configuration. Always 0.
s8 load_bsp_property(void);
// Bytes 0 to 19 of BOX from the build defaults; bytes 20 and 21 are left as they are.
void get_default_property(ConfigBox_t* box);
// Decodes the record's box into project_ctx.bsp_conf.
void load_property_to_config(void);
// Takes BOX (22 bytes) into the record, persists and applies it at once. Always 0.
s8 update_bsp_property(const ConfigBox_t* box);
// Writes the 200-byte record and reads it back into bsp_ctx. Always 0.
s8 storeUserCfgProp(void);

// The box format in both directions.
void config_box_decode(const ConfigBox_t* box, periphConfig* conf);
void config_box_encode(const periphConfig* conf, ConfigBox_t* box);  // bytes 0 to 19 only

// Unlock log: a ring of the last MAX_UNLOCK_ITEM events [fid, 0, UNIX time big-endian].
void storeUnlockRecord(u16 fid);
u16 getUnlockRecordNum(void);  // at most MAX_UNLOCK_ITEM
// Up to GET_NUM records (0: all) into RESULT (room for 6 x 127 bytes), oldest first;
// *RECORD_DATA_LEN = 6 x the number copied, which is returned.
u8 getUnlockRecord(u8* result, u16* record_data_len, u8 get_num);
u8 clearUnlockRecord(void);  // always 0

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

static_assert(sizeof(ConfigBox_t) == CONFIG_BOX_LEN && offsetof(ConfigBox_t, wait) == 10 &&
              offsetof(ConfigBox_t, reserved) == 20);
static_assert(sizeof(fpContext) == 6 && offsetof(fpContext, fid) == 2 && offsetof(fpContext, attribute) == 4);
static_assert(sizeof(boardContext) == 200 && offsetof(boardContext, fp_used_attr) == 22 &&
              offsetof(boardContext, bt_adv_name) == 142 && offsetof(boardContext, s_date) == 168 &&
              offsetof(boardContext, saved) == 196);
#endif
