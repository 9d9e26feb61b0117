// The board record and the unlock log on the simulated board's flash, called as the board layer
// and the protocol handlers call them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "board_property.h"
#include "bsp_board.h"
#include "platform.h"

namespace {

// The build defaults as a box, bytes 0 to 19; the adv byte carries power 15 with its sign bit.
constexpr std::array<u8, 20> kDefaultBox = {0x00, 0x10, 0x3F, 0x1F, 0x9F, 0x01, 0x7F, 0xAE, 0x3B, 0x11,
                                            0x09, 0x00, 0x0A, 0x0B, 0x06, 0x31, 0x0E, 0x27, 0xC7, 0x13};

// Every test gets a simulated board of its own, but bsp_ctx, g_periph_config and project_ctx are
// globals of the test process and carry over from one test to the next.
class BoardRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    board.power_on();
    // Set again for every test, because MissingWorkingConfigurationIsLeftAlone leaves this pointer
    // null and a null pointer stops the decoded configuration from being applied.
    project_ctx.bsp_conf = &g_periph_config;
  }
  // A restart: the chip's RAM is gone, the flash stays.
  void restart() {
    board.power_cycle();
    board.power_on();
    // The firmware's globals are ordinary memory of the test process, so the loss of RAM is acted
    // out by hand. project_ctx.bsp_conf is kept, since the load that follows decodes into it.
    std::memset(&bsp_ctx, 0, sizeof bsp_ctx);
    std::memset(&g_periph_config, 0, sizeof g_periph_config);
    project_ctx.bsp_ctx = nullptr;
  }
  // Reads the simulated chip directly, so a check on stored bytes does not depend on the record
  // and log functions under test.
  std::vector<u8> flash(u32 addr, u32 len) {
    std::vector<u8> v(len);
    board.flash().read(addr, v.data(), len);
    return v;
  }
  // A plain substring search, not a pattern, over the whole trace since it was last cleared. A
  // test that asks about a later load alone has to clear the trace first.
  bool logged(const std::string& text) {
    const auto& lines = board.trace().lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  sim::Board board{sim::BoardOptions{}};
};

// Takes only the first 20 bytes. The box goes on with bytes 20 and 21, which the defaults never
// set, so comparing them would compare leftovers.
std::array<u8, 20> box_bytes(const ConfigBox_t& box) {
  std::array<u8, 20> out;
  std::memcpy(out.data(), &box, out.size());
  return out;
}

// A new board's flash holds no record that the load accepts, so the load has to build the
// defaults, store them, start an empty log and decode the box into the working configuration, all
// in one call.
TEST_F(BoardRecord, FirstStartStoresDefaultsAndDecodesThem) {
  EXPECT_EQ(load_bsp_property(), 0);
  EXPECT_TRUE(logged("get default prop len 200"));
  EXPECT_EQ(project_ctx.bsp_ctx, &bsp_ctx);
  EXPECT_EQ(bsp_ctx.saved, DATA_VFY_KEY);
  EXPECT_EQ(box_bytes(bsp_ctx.configBox), kDefaultBox);
  EXPECT_STREQ(reinterpret_cast<const char*>(bsp_ctx.bt_adv_name), DEFAULT_UART_SVC_ADV_NAME);

  // The flash holds the record byte for byte and an empty unlock log.
  const auto record = flash(USER_CFG_DATA_ADDR, sizeof bsp_ctx);
  EXPECT_EQ(std::memcmp(record.data(), &bsp_ctx, sizeof bsp_ctx), 0);
  EXPECT_EQ(record[196], 0x5A);
  EXPECT_EQ(record[197], 0xA5);
  EXPECT_EQ(flash(UNLOCK_RECORD_ADDR, UNLOCK_RECORD_LEN), std::vector<u8>(UNLOCK_RECORD_LEN, 0));

  const periphConfig& c = g_periph_config;
  EXPECT_EQ(c.misc_conf.bt_adv_power, BT_ADV_PWD);  // read back as the build default
  // The value that code 0x3B in byte 8 decodes to, so the working configuration follows the stored
  // box and not the build constant.
  EXPECT_EQ(c.motor_conf.shaft_curet_time, 1);      // 8 does not fit its field
  EXPECT_EQ(c.motor_conf.unlock_timeout, MT_ULK_TOUT);
  EXPECT_EQ(c.motor_conf.interval, static_cast<u32>(MT_INT));
  EXPECT_EQ(c.led_conf.breath_half_dura, LED_BTH_DURA);
  EXPECT_EQ(c.bat_conf.low_warn, BAT_LWAR);
  EXPECT_TRUE(logged("load config successfully"));
  EXPECT_TRUE(logged("BT    config: adv type 0, power 15, interval 1600, duty 2"));
}

TEST_F(BoardRecord, UpdateAppliesAtOnceAndSurvivesRestart) {
  load_bsp_property();
  // One logged unlock before the update: the count of 1 after the restart shows that neither the
  // update nor the second load cleared the log.
  storeUnlockRecord(3);
  ConfigBox_t box = bsp_ctx.configBox;
  // Slow and fast flash times decode as (code + 1) * 10: 9 gives 100 here, and 4 gives 50 further
  // down.
  box.sflash = 9;      // slow flash 100
  // 0x25 is 001 0 0101 in bits: the top three are the type, 1, the next is the sign, where clear
  // means negative, and the low four are the size, 5.
  box.adv = 0x25;      // type 1, power -5
  // Two different bytes, so the checks on bytes 10 and 11 also pin the order, low byte first. The
  // interval is (0x123 + 1) * 100 = 29200.
  box.wait = 0x0123;
  EXPECT_EQ(update_bsp_property(&box), 0);
  EXPECT_EQ(g_periph_config.led_conf.flash_slow_dura, 100);
  EXPECT_EQ(g_periph_config.misc_conf.bt_adv_power, -5);
  EXPECT_EQ(g_periph_config.motor_conf.interval, 0x124u * 100u);
  const auto record = flash(USER_CFG_DATA_ADDR, CONFIG_BOX_LEN);
  EXPECT_EQ(record[15], 9);
  EXPECT_EQ(record[10], 0x23);
  EXPECT_EQ(record[11], 0x01);

  restart();
  // The first load already logged "get default prop", so without this the check that the second
  // load did not use the defaults would fail.
  board.trace().clear();
  load_bsp_property();
  EXPECT_TRUE(logged("load prop from flash"));
  EXPECT_FALSE(logged("get default prop"));
  EXPECT_EQ(box_bytes(bsp_ctx.configBox), box_bytes(box));
  EXPECT_EQ(g_periph_config.led_conf.flash_slow_dura, 100);
  EXPECT_EQ(getUnlockRecordNum(), 1);  // a stored record keeps its log

  // The record's own box may be handed back, as the host protocol does after editing it.
  bsp_ctx.configBox.qflash = 4;
  // Source and destination are the same memory here, so the update must neither clear nor partly
  // overwrite the record before it has read the box.
  update_bsp_property(&bsp_ctx.configBox);
  EXPECT_EQ(g_periph_config.led_conf.flash_fast_dura, 50);
  EXPECT_EQ(flash(USER_CFG_DATA_ADDR + 16, 1)[0], 4);
}

TEST_F(BoardRecord, RecordOfAnotherBuildIsReplacedAndLogCleared) {
  load_bsp_property();
  storeUnlockRecord(1);
  // The load tells its own record by this key. Any other value must bring back the defaults, even
  // though the rest of the record is intact.
  bsp_ctx.saved = 0x1234;
  // Differs from the default code 0x27, so a box wrongly kept from the old record would show in
  // the comparison below.
  bsp_ctx.configBox.light = 0;
  storeUserCfgProp();
  restart();
  load_bsp_property();
  EXPECT_TRUE(logged("get default prop len 200"));
  EXPECT_EQ(box_bytes(bsp_ctx.configBox), kDefaultBox);
  EXPECT_EQ(getUnlockRecordNum(), 0);
}

// Storing and applying are separate steps: with no working configuration to fill, the update still
// writes the box to flash and logs an error, while g_periph_config keeps what the first load
// decoded.
TEST_F(BoardRecord, MissingWorkingConfigurationIsLeftAlone) {
  load_bsp_property();
  project_ctx.bsp_conf = nullptr;
  ConfigBox_t box = bsp_ctx.configBox;
  box.light = 0;
  update_bsp_property(&box);
  EXPECT_TRUE(logged("[error] bsp conf null"));
  EXPECT_EQ(g_periph_config.led_conf.light_dura, LED_LIH_DURA);
  EXPECT_EQ(flash(USER_CFG_DATA_ADDR + 17, 1)[0], 0);  // stored all the same
}

TEST(ConfigBox, DefaultsEncodeToTheDocumentedBox) {
  ConfigBox_t box;
  // A filler that makes untouched bytes visible: the encoder has to write all of bytes 0 to 19 and
  // leave the two after them alone.
  std::memset(&box, 0xEE, sizeof box);
  get_default_property(&box);
  EXPECT_EQ(box_bytes(box), kDefaultBox);
  EXPECT_EQ(box.reserved, 0xEE);  // bytes 20 and 21 are left as they were
  EXPECT_EQ(reinterpret_cast<const u8*>(&box)[21], 0xEE);
}

// One expectation: with code at offset byte of an otherwise zero box, field reads value from the
// decoded configuration. The readers are lambdas without captures, which is what lets them convert
// to a plain function pointer.
struct Decoded {
  size_t byte;
  u8 code;
  const char* what;
  int (*field)(const periphConfig&);
  int value;
};

// Several codes hold two or three fields. In byte 2, 0x9A is 10 01 1010: battery type 2, vref 1,
// motor mode 10. In byte 4, 0x9F gives a timeout of (9 + 1) * 200 = 2000 and an interval of (15 +
// 1) * 100 = 1600.
TEST(ConfigBox, FieldsDecodeByTheirBits) {
  const Decoded cases[] = {
      {4, 0x9F, "unlock timeout", [](const periphConfig& c) { return int{c.motor_conf.unlock_timeout}; }, 2000},
      {4, 0x9F, "adv interval", [](const periphConfig& c) { return int{c.misc_conf.bt_adv_interval}; }, 1600},
      {7, 0xAE, "smooth tolerance", [](const periphConfig& c) { return int{c.motor_conf.smooth_toler}; }, 7},
      {7, 0xAE, "shaft adc value", [](const periphConfig& c) { return int{c.motor_conf.shaft_adc_val}; }, 150},
      {3, 0x1F, "adv power", [](const periphConfig& c) { return int{c.misc_conf.bt_adv_power}; }, 15},
      {3, 0x0F, "negative adv power", [](const periphConfig& c) { return int{c.misc_conf.bt_adv_power}; }, -15},
      {3, 0xE5, "adv type", [](const periphConfig& c) { return int{c.misc_conf.bt_adv_type}; }, 7},
      {2, 0x9A, "battery type", [](const periphConfig& c) { return int{c.bat_conf.type}; }, 2},
      {2, 0x9A, "battery vref", [](const periphConfig& c) { return int{c.bat_conf.adc_vref}; }, 1},
      {2, 0x9A, "motor mode", [](const periphConfig& c) { return int{c.motor_conf.mode}; }, 10},
      {8, 0x3B, "shaft current time", [](const periphConfig& c) { return int{c.motor_conf.shaft_curet_time}; }, 1},
      {8, 0xFF, "longest shaft current time", [](const periphConfig& c) { return int{c.motor_conf.shaft_curet_time}; }, 6},
      {8, 0xFF, "shaft current count", [](const periphConfig& c) { return int{c.motor_conf.shaft_curet_cnt}; }, 16},
      {9, 0x31, "forward delay", [](const periphConfig& c) { return int{c.motor_conf.fwd_det_delay}; }, 100},
      {9, 0x31, "backward delay", [](const periphConfig& c) { return int{c.motor_conf.bwd_det_delay}; }, 50},
      {6, 0x7F, "shaft detect count", [](const periphConfig& c) { return int{c.motor_conf.shaft_detect_cnt}; }, 8},
      {6, 0x7F, "LED mode", [](const periphConfig& c) { return int{c.led_conf.mode}; }, 15},
      {12, 0x0A, "rollback", [](const periphConfig& c) { return int{c.motor_conf.shaft_rollback}; }, 50},
      {19, 0x13, "breath period", [](const periphConfig& c) { return int{c.led_conf.breath_freq}; }, 20},
      {5, 0x01, "adv duty", [](const periphConfig& c) { return int{c.misc_conf.bt_adv_duty}; }, 2},
  };
  for (const Decoded& c : cases) {
    // A fresh zero box for each case, so the expected value can come only from the byte under
    // test.
    ConfigBox_t box{};
    reinterpret_cast<u8*>(&box)[c.byte] = c.code;
    periphConfig conf{};
    config_box_decode(&box, &conf);
    EXPECT_EQ(c.field(conf), c.value) << c.what;
  }
}

// A round trip alone would pass if encoder and decoder shared the same wrong layout; the tests
// with fixed bytes above rule that out. Values must lie on the steps the codes can express, such
// as multiples of 25 for the two detect delays, or they would not come back equal.
TEST(ConfigBox, EncodingInvertsDecoding) {
  // Every field in range and not at its default, so a misplaced shift or offset shows.
  const periphConfig conf = {{5, 200, 90, 2500, 3, 4, 250, 2, 6, 175, 75, 35, 1400},
                             {9, 330, 70, 120, 1500, 30},
                             {1, 2, BAT_LWAR},
                             {0x21, 3, -7, 700, 9}};
  ConfigBox_t box{};
  config_box_encode(&conf, &box);
  // Starts at zero, so a nonzero field that the decoder forgets to set differs from the original.
  periphConfig back{};
  config_box_decode(&box, &back);
  // Field by field: the records have padding.
  const auto fields = [](const periphConfig& c) {
    const motorConfig& m = c.motor_conf;
    const ledConfig& l = c.led_conf;
    // A field added to the configuration has to be added here too, or the round trip will not
    // check it. On a failure, the position in this list tells which field differs.
    return std::vector<int>{m.mode, m.forwardRun, m.backwardRun, static_cast<int>(m.interval), m.shaft_detect_cnt,
                            m.smooth_toler, m.shaft_adc_val, m.shaft_curet_time, m.shaft_curet_cnt, m.fwd_det_delay,
                            m.bwd_det_delay, m.shaft_rollback, m.unlock_timeout, l.mode, l.flash_slow_dura,
                            l.flash_fast_dura, l.light_dura, l.breath_half_dura, l.breath_freq, c.bat_conf.type,
                            c.bat_conf.adc_vref, c.bat_conf.low_warn, c.misc_conf.version, c.misc_conf.bt_adv_type,
                            c.misc_conf.bt_adv_power, c.misc_conf.bt_adv_interval, c.misc_conf.bt_adv_duty};
  };
  EXPECT_EQ(fields(back), fields(conf));
}

// The unlock log, read back as the protocol handlers read it.
struct Item {
  int fid;
  u32 time;
};

// Loading the record first matters: on a new board that is what writes the empty log these tests
// start from.
class UnlockLog : public BoardRecord {
 protected:
  void SetUp() override {
    BoardRecord::SetUp();
    load_bsp_property();
  }
  void store(int fid, u32 time) {
    // The record takes its time from the board's clock, so the clock has to be set before the
    // store.
    board.set_clock_unix(time);
    storeUnlockRecord(static_cast<u16>(fid));
  }
  // Asks for at most get_num records, oldest first; 0 asks for all of them. Each call also checks
  // the reported length and the zero second byte of every record.
  std::vector<Item> get(u8 get_num) {
    // One record's length more than a full log needs, so the byte just past the last record is
    // still inside the buffer and can be checked for the filler.
    std::vector<u8> buf(UNLOCK_PER_ITEM_LEN * MAX_UNLOCK_ITEM + 6, 0xEE);
    u16 len = 0xFFFF;
    const u8 n = getUnlockRecord(buf.data(), &len, get_num);
    EXPECT_EQ(len, UNLOCK_PER_ITEM_LEN * n);
    EXPECT_EQ(buf[len], 0xEE) << "written past the records";
    std::vector<Item> out;
    for (u8 i = 0; i < n; i++) {
      const u8* p = &buf[UNLOCK_PER_ITEM_LEN * i];
      EXPECT_EQ(p[1], 0);
      // The time is big-endian. Each byte is widened to u32 before its shift, because a byte of
      // 0x80 or more shifted by 24 as an int would reach the sign bit.
      out.push_back({p[0], u32{p[2]} << 24 | u32{p[3]} << 16 | u32{p[4]} << 8 | p[5]});
    }
    return out;
  }
  // The raw counter on flash, high byte first. It runs past the number of slots, whereas
  // getUnlockRecordNum stops at 127.
  u16 stored_count() {
    const auto b = flash(UNLOCK_RECORD_ADDR, 2);
    return static_cast<u16>(b[0] << 8 | b[1]);
  }
};

TEST_F(UnlockLog, FewRecordsComeBackInOrder) {
  EXPECT_EQ(get(0).size(), 0u);
  store(7, 0x5F5E1000);
  store(8, 0x5F5E1001);
  store(9, 0x5F5E1002);
  EXPECT_EQ(getUnlockRecordNum(), 3);
  const auto items = get(5);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].fid, 7);
  EXPECT_EQ(items[0].time, 0x5F5E1000u);
  EXPECT_EQ(items[2].fid, 9);
  // Stored big-endian: count, then the time.
  const auto raw = flash(UNLOCK_RECORD_ADDR, 8);
  EXPECT_EQ(raw, (std::vector<u8>{0x00, 0x03, 7, 0, 0x5F, 0x5E, 0x10, 0x00}));
  EXPECT_EQ(get(2).size(), 2u);
  EXPECT_EQ(clearUnlockRecord(), 0);
  EXPECT_EQ(getUnlockRecordNum(), 0);
  EXPECT_EQ(get(0).size(), 0u);
}

// The slot for the next record is the count modulo 127. With 127 stored that is slot 0, so the
// 128th overwrites fid 0; the count is then 128, and 128 % 127 = 1 is the oldest slot left.
TEST_F(UnlockLog, FullRingDropsTheOldest) {
  for (int i = 0; i < MAX_UNLOCK_ITEM; i++) store(i, 1000u + i);
  EXPECT_EQ(stored_count(), 127);
  auto items = get(0);
  ASSERT_EQ(items.size(), 127u);
  EXPECT_EQ(items.front().fid, 0);
  EXPECT_EQ(items.back().fid, 126);

  store(200, 5000);  // the 128th goes into slot 0
  EXPECT_EQ(stored_count(), 128);
  EXPECT_EQ(getUnlockRecordNum(), 127);
  EXPECT_EQ(flash(UNLOCK_RECORD_ADDR + 2, 1)[0], 200);
  items = get(0);
  ASSERT_EQ(items.size(), 127u);
  EXPECT_EQ(items.front().fid, 1);
  EXPECT_EQ(items.front().time, 1001u);
  EXPECT_EQ(items.back().fid, 200);
  EXPECT_EQ(items.back().time, 5000u);
  // A limited request starts from the oldest record, so this returns fids 1, 2 and 3 and not the
  // latest three.
  items = get(3);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].fid, 3);
}

TEST_F(UnlockLog, CountAtItsLimitKeepsTheRing) {
  // A log 65,535 unlocks old: every slot holds an event, the next one goes into slot 3.
  std::vector<u8> log(UNLOCK_RECORD_LEN);
  log[0] = 0xFF;
  log[1] = 0xFF;
  // Each slot's fid is its own number, so the fid read back tells which slot the reading began at.
  // The times stay zero.
  for (int s = 0; s < MAX_UNLOCK_ITEM; s++) log[2 + UNLOCK_PER_ITEM_LEN * s] = static_cast<u8>(s);
  platform_filesystem_write(UNLOCK_RECORD_ADDR, log.data(), UNLOCK_RECORD_LEN);
  ASSERT_EQ(get(0).front().fid, 65535 % MAX_UNLOCK_ITEM);

  store(250, 7000);
  // A 16-bit count would wrap to 0 and make the full log look empty. It becomes 127 + 65536 % 127
  // = 127 + 4 = 131 instead: still at least 127, so the log counts as full, and 131 % 127 = 4
  // still names the slot after the one just written.
  EXPECT_EQ(stored_count(), MAX_UNLOCK_ITEM + 65536 % MAX_UNLOCK_ITEM);
  EXPECT_EQ(getUnlockRecordNum(), 127);
  auto items = get(0);
  ASSERT_EQ(items.size(), 127u);
  EXPECT_EQ(items.front().fid, 4);  // the oldest as before the wrap
  EXPECT_EQ(items.back().fid, 250);
  // Goes into slot 4 and drops fid 4, so the oldest is now 5 and the two new records stand last,
  // in order of arrival.
  store(251, 7001);  // and on round the ring
  items = get(0);
  EXPECT_EQ(items.front().fid, 5);
  EXPECT_EQ(items[125].fid, 250);
  EXPECT_EQ(items.back().fid, 251);
}

}  // namespace
