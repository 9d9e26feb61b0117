// The board record (peripheral configuration box, fingerprint attributes, BLE name, date) and the
// unlock log, both kept in the embedded flash, and the working configuration decoded from the box.
#pragma once
#include <stddef.h>

#include "flash_map.h"
#include "lock_types.h"
#include "periph_config.h"
#include "time_conv.h"

#define USER_CFG_DATA_ADDR BOARD_RECORD_ADDR
#define UNLOCK_RECORD_ADDR UNLOCK_LOG_ADDR
#define DATA_VFY_KEY 0xA55Au  // `saved` of an initialised record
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


extern boardContext bsp_ctx;

// Start-up load: reads the record, or creates it with the build defaults (and clears the unlock
// log) when it was never initialised; decodes it into the working configuration. Always 0.
s8 load_bsp_property(void);
// Bytes 0 to 19 of BOX from the build defaults; bytes 20 and 21 are left as they are.
void get_default_property(ConfigBox_t* box);
// Decodes the record's box into project_ctx.bsp_conf.
void load_property_to_config(void);
// Takes BOX (22 bytes) into the record, persists and applies it at once: 0. -1, and nothing
// stored or changed, when the hardware cannot apply its settings (platform_apply_board_config).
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

static_assert(sizeof(ConfigBox_t) == CONFIG_BOX_LEN && offsetof(ConfigBox_t, wait) == 10 &&
              offsetof(ConfigBox_t, reserved) == 20);
static_assert(sizeof(fpContext) == 6 && offsetof(fpContext, fid) == 2 && offsetof(fpContext, attribute) == 4);
static_assert(sizeof(boardContext) == 200 && offsetof(boardContext, fp_used_attr) == 22 &&
              offsetof(boardContext, bt_adv_name) == 142 && offsetof(boardContext, s_date) == 168 &&
              offsetof(boardContext, saved) == 196);
#endif
