// Touch-sensing key driver against the simulated touch controller: the test thread is the CPU
// and takes the controller's interrupt itself while the request line is up.
#include "tsi.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "board.h"
#include "chip_irq.h"
#include "periph_tsi.h"

namespace {

constexpr u16 kBoardMask = 0xC7EF;
constexpr std::array<unsigned, 12> kBoardChannels = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 14, 15};

class TsiTest : public ::testing::Test {
 protected:
  void SetUp() override { board.power_on(); }

  // Calibrate on free-running scans, then count scans ourselves.
  void init(u16 mask) {
    TSI_Init(mask);
    frames_counted();
  }
  void frames_counted() {
    sim::tsi_set_free_running(false);
    TSI_ClearScanFinishStatus();
    first_frame = true;
  }
  void scan() {
    sim::tsi_scan_frame();
    while (sim::tsi_irq_line() && board.irq_enabled(TSI_IRQn)) TSI_IRQHandler();
  }
  // The first frame needs one scan more: the scan that completes a frame opens the next one.
  void collect_frame() {
    for (int k = 0; k < (first_frame ? 9 : 8); k++) scan();
    first_frame = false;
  }
  u8 frame() {
    collect_frame();
    return TSI_Key_Data();
  }
  void level(unsigned ch, uint8_t v) { sim::tsi_set_channel_level(ch, v); }
  uint32_t tsi(uint32_t off) { return board.regs().peek(TSI_REG(off)); }
  // Baseline history of a logical channel as saved in NVRAM.
  std::array<uint8_t, TSI_OFFSETBOX_DEPTH> saved_history(unsigned logical) {
    std::array<uint8_t, TSI_OFFSETBOX_DEPTH> h{};
    for (unsigned k = 0; k < TSI_OFFSETBOX_DEPTH; k++)
      h[k] = static_cast<uint8_t>(board.regs().peek(TSI_NVRAM_ADDR + TSI_OFFSETBOX_DEPTH * logical + k));
    return h;
  }
  std::set<unsigned> base_code_writes() {
    std::set<unsigned> out;
    for (const auto& a : board.regs().log())
      if (a.write && a.addr >= TSI_BCR_ADDR(0) && a.addr < TSI_BCR_ADDR(TSI_CHANNELS)) out.insert(a.addr - TSI_BCR_ADDR(0));
    return out;
  }
  int log_lines(const std::string& text) {
    int n = 0;
    for (const auto& l : board.trace().lines())
      if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0) n++;
    return n;
  }

  sim::Board board{sim::BoardOptions{}};
  bool first_frame = true;
};

using History = std::array<uint8_t, TSI_OFFSETBOX_DEPTH>;

TEST_F(TsiTest, ChannelMapTakesTheLowestTwelveChannelsOfTheMask) {
  struct Case {
    u16 mask;
    std::set<unsigned> used;
  };
  const Case cases[] = {
      {kBoardMask, {kBoardChannels.begin(), kBoardChannels.end()}},
      {0xFFFF, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {0xF0F3, {0, 1, 4, 5, 6, 7, 12, 13, 14, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    board.power_cycle();
    board.power_on();
    board.regs().log_enable(true);
    init(c.mask);
    EXPECT_EQ(base_code_writes(), c.used);
    EXPECT_EQ(tsi(TSI_CHEN_OFFSET), 0xFF000000u | c.mask);
    // Each used channel reports its own hardware number; the others are never keys.
    for (unsigned ch = 0; ch < TSI_CHANNELS; ch++) {
      level(ch, 150);
      const u8 got = frame();
      level(ch, 128);
      frame();
      EXPECT_EQ(frame(), TSI_NO_KEY) << ch;
      EXPECT_EQ(got, c.used.count(ch) ? ch : TSI_NO_KEY) << ch;
    }
  }
}

TEST_F(TsiTest, CalibrationBringsEachReadingToMidScale) {
  struct Case {
    uint8_t level;
    uint8_t base_code, coarse;
  };
  // The model reads level + 4 (code - 32): the first code at or below 128 wins, 0 after 63 steps.
  const Case cases[] = {{128, 32, 128}, {160, 24, 128}, {60, 49, 128}, {255, 0, 127}};
  for (size_t k = 0; k < std::size(cases); k++) level(kBoardChannels[k], cases[k].level);
  init(kBoardMask);
  for (size_t k = 0; k < std::size(cases); k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(board.regs().peek(TSI_BCR_ADDR(kBoardChannels[k])), cases[k].base_code);
    EXPECT_EQ(board.regs().peek(TSI_CLR_ADDR(kBoardChannels[k])), cases[k].coarse);
  }
  EXPECT_EQ(tsi(TSI_CALR_OFFSET), TSI_CALR_CALIBRATE & ~TSI_CALR_RUN_BIT);
  EXPECT_EQ(tsi(TSI_SCR_OFFSET), TSI_SCR_NORMAL);
  EXPECT_EQ(tsi(TSI_IER_OFFSET), TSI_IER_EOS);
  EXPECT_TRUE(board.irq_enabled(TSI_IRQn));
}

TEST_F(TsiTest, SteadyFramesMoveTheirAverageIntoTheBaselineHistory) {
  init(kBoardMask);
  level(0, 130);  // within 2 of the baseline: steady
  level(1, 131);  // 3 above: touched, history untouched
  level(2, 126);
  frame();
  level(0, 127);
  frame();  // logical 0 averages 127 (one sample of 130 left from the frame before)
  Config_TSI_Lowpower_Wakeup(kBoardMask);
  EXPECT_EQ(saved_history(0), (History{128, 130, 127, 128, 128}));
  EXPECT_EQ(saved_history(1), (History{128, 128, 128, 128, 128}));
  EXPECT_EQ(saved_history(2), (History{128, 126, 126, 128, 128}));
  EXPECT_EQ(saved_history(3), (History{128, 128, 128, 128, 128}));
}

TEST_F(TsiTest, DownwardDriftIsFollowedAfterAHundredLowValues) {
  // 24 low values a frame: the fifth low frame in a row reaches 100.
  for (int frames : {4, 5}) {
    SCOPED_TRACE(frames);
    board.power_cycle();
    board.power_on();
    init(kBoardMask);
    level(0, 120);
    for (int k = 0; k < frames; k++) EXPECT_EQ(frame(), TSI_NO_KEY);
    Config_TSI_Lowpower_Wakeup(kBoardMask);
    EXPECT_EQ(saved_history(0), (History{128, 128, frames == 5 ? uint8_t{120} : uint8_t{128}, 128, 128}));
  }
}

TEST_F(TsiTest, KeyIsReportedOnceHeldThenReleased) {
  init(kBoardMask);
  EXPECT_EQ(TSI_Key_Data(), TSI_NO_NEWS);  // no frame yet
  EXPECT_EQ(frame(), TSI_NO_KEY);
  level(5, 150);
  EXPECT_EQ(frame(), 5);
  for (int k = 0; k < 10; k++) EXPECT_EQ(frame(), TSI_NO_NEWS) << k;
  // A stronger second key does not take over while the first one is still down.
  level(6, 160);
  EXPECT_EQ(frame(), TSI_NO_NEWS);
  level(5, 128);
  EXPECT_EQ(frame(), 6);
  EXPECT_EQ(frame(), TSI_NO_NEWS);
  level(6, 128);
  EXPECT_EQ(frame(), TSI_NO_KEY);
  EXPECT_EQ(frame(), TSI_NO_KEY);
  // The same key pressed again is news again.
  level(6, 160);
  EXPECT_EQ(frame(), 6);
}

TEST_F(TsiTest, HeldKeyLetsGoOnlyAQuarterSensitivityBelowItsThreshold) {
  init(kBoardMask);
  // Channel 5: threshold 128 + 10, hysteresis 10 / 4. Readings 134, 133, 132 filter to 140, 138, 136.
  level(5, 134);
  EXPECT_EQ(frame(), 5);
  level(5, 133);
  EXPECT_EQ(frame(), TSI_NO_NEWS);
  level(5, 132);
  EXPECT_EQ(frame(), TSI_NO_KEY);
  // Not held, 138 is no press.
  level(5, 133);
  EXPECT_EQ(frame(), TSI_NO_KEY);
}

TEST_F(TsiTest, EqualDeltasGoToTheLowestChannel) {
  init(kBoardMask);
  level(10, 150);  // channels 9 and 10 share the sensitivity 12
  level(9, 150);
  EXPECT_EQ(frame(), 9);
}

TEST_F(TsiTest, FinishedFrameIsNotMixedWithTheNextOnesSamples) {
  init(kBoardMask);
  level(5, 150);
  collect_frame();
  level(5, 128);
  for (int k = 0; k < 7; k++) scan();  // the next frame fills while the task is busy
  EXPECT_EQ(TSI_Key_Data(), 5);
}

TEST_F(TsiTest, TransformKeepsTheLowEightBits) {
  init(kBoardMask);
  struct Case {
    uint8_t reading, filtered;
  };
  // v e^(v / 128 - 1): 270.2 and 312.5 wrap to 14 and 56.
  const Case cases[] = {{128, 128}, {150, 178}, {170, 236}, {180, 14}, {191, 56}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    u8 src[MEAN_FILTER_CNT], dst[TSI_FILTERED];
    std::fill(std::begin(src), std::end(src), c.reading);
    mean_filter_2(src, dst, MEAN_FILTER_K, MEAN_FILTER_CNT, 64, 1, 128, 0);
    for (u8 v : dst) EXPECT_EQ(v, c.filtered);
  }
  // A press so hard that it wraps is no press.
  level(5, 180);
  EXPECT_EQ(frame(), TSI_NO_KEY);
  level(5, 170);
  EXPECT_EQ(frame(), 5);
}

TEST_F(TsiTest, SpikesGiveWayToMidScaleOrThePreviousByte) {
  init(kBoardMask);
  // Data words as the controller gives them: the reading in the low byte, zero above.
  const uint32_t words[8] = {200, 130, 130, 60, 130, 130, 130, 130};
  u8 src[MEAN_FILTER_CNT], dst[TSI_FILTERED];
  for (int k = 0; k < 32; k++) src[k] = static_cast<u8>(words[k / 4] >> (8 * (k % 4)));
  mean_filter_2(src, dst, MEAN_FILTER_K, MEAN_FILTER_CNT, 64, 1, 128, 0);
  for (int k = 0; k < 4; k++) EXPECT_EQ(src[k], 128) << k;  // first byte: mid-scale, then copied on
  for (int k = 4; k < 32; k++) EXPECT_EQ(src[k], 130) << k;
  // Averages 129 for the windows that still see mid-scale, 130 after; 129 -> 130, 130 -> 132.
  for (int k = 0; k < 4; k++) EXPECT_EQ(dst[k], 130) << k;
  for (int k = 4; k < 24; k++) EXPECT_EQ(dst[k], 132) << k;
}

TEST_F(TsiTest, StuckOffsetReplacesTheBaselineAfterFiftySteadyFrames) {
  init(kBoardMask);
  level(5, 150);  // filtered level 178 = 0xb2, ten and more above the baseline, not moving
  EXPECT_EQ(frame(), 5);
  for (int k = 2; k < 50; k++) EXPECT_EQ(frame(), TSI_NO_NEWS);
  EXPECT_EQ(log_lines("log   mm = b2"), 0);
  EXPECT_EQ(frame(), TSI_NO_NEWS);
  EXPECT_EQ(log_lines("log   mm = b2"), 1);
  // Against the new baseline the same touch is no key any more.
  EXPECT_EQ(frame(), TSI_NO_KEY);
  EXPECT_EQ(log_lines("log   mm = b2"), 1);
}

TEST_F(TsiTest, MovingLevelIsNoStuckOffset) {
  init(kBoardMask);
  for (int k = 0; k < 60; k++) {
    level(5, k % 2 ? 148 : 152);
    frame();
  }
  for (const auto& l : board.trace().lines()) EXPECT_EQ(l.find("mm ="), std::string::npos) << l;
}

TEST_F(TsiTest, LowPowerConfigurationSavesBaselinesAndArmsWakeDetect) {
  init(kBoardMask);
  board.regs().log_enable(true);
  Config_TSI_Lowpower_Wakeup(kBoardMask);
  EXPECT_TRUE(base_code_writes().empty());  // baselines in range: no recalibration
  for (unsigned i = 0; i < TSI_KEYS; i++) EXPECT_EQ(saved_history(i), (History{128, 128, 128, 128, 128})) << i;
  for (unsigned w = 0; w < 4; w++) EXPECT_EQ(board.regs().peek(TSI_WTHR_ADDR(4 * w)), 0x08080808u) << w;
  EXPECT_EQ(tsi(TSI_CR_OFFSET), TSI_CR_LOWPOWER | TSI_CR_EN);
  EXPECT_EQ(tsi(TSI_LPCR_OFFSET), 0x2E0u);
  EXPECT_EQ(tsi(TSI_CALR_OFFSET), 0xF0u);
  EXPECT_EQ(tsi(TSI_CHEN_OFFSET), 0x80FFC7EFu);
  EXPECT_EQ(tsi(TSI_SCR_OFFSET), 0x500000A1u);
  EXPECT_EQ(tsi(TSI_IER_OFFSET), TSI_IER_AWD);
  EXPECT_TRUE(board.irq_enabled(TSI_IRQn));

  // The controller wakes on a channel of the mask above its wake-up threshold of 8.
  sim::tsi_set_free_running(false);
  level(4, 200);  // not in the mask
  level(5, 136);
  EXPECT_FALSE(sim::tsi_scan_frame());
  level(5, 137);
  EXPECT_TRUE(sim::tsi_scan_frame());
  TSI_IRQHandler();
  EXPECT_FALSE(tsi(TSI_SR_OFFSET) & TSI_SR_AWD);
  EXPECT_FALSE(sim::tsi_irq_line());
}

TEST_F(TsiTest, LowPowerConfigurationRecalibratesAfterAStuckOffset) {
  init(kBoardMask);
  level(5, 150);
  for (int k = 0; k < 50; k++) frame();
  level(5, 128);
  sim::tsi_set_free_running(true);  // calibration polls for scans
  board.regs().log_enable(true);
  Config_TSI_Lowpower_Wakeup(kBoardMask);
  EXPECT_EQ(base_code_writes(), (std::set<unsigned>{kBoardChannels.begin(), kBoardChannels.end()}));
  EXPECT_EQ(saved_history(4), (History{128, 128, 128, 128, 128}));
  EXPECT_EQ(tsi(TSI_SCR_OFFSET), TSI_SCR_LOWPOWER);
}

TEST_F(TsiTest, WakeUpReinitKeepsCalibrationAndRaisesTheBaselines) {
  level(7, 160);  // calibrates to base code 24, so its kept code is told apart
  init(kBoardMask);
  std::vector<uint32_t> codes, coarse;
  for (unsigned ch : kBoardChannels) {
    codes.push_back(board.regs().peek(TSI_BCR_ADDR(ch)));
    coarse.push_back(board.regs().peek(TSI_CLR_ADDR(ch)));
  }
  Config_TSI_Lowpower_Wakeup(kBoardMask);
  board.regs().log_enable(true);
  TSI_Wakeup_Re_init(kBoardMask);
  EXPECT_EQ(board.regs().log_of(TSI_CPM_CTRL_ADDR).size(), 4u);  // the pulse that resets the controller
  for (size_t k = 0; k < kBoardChannels.size(); k++) {
    EXPECT_EQ(board.regs().peek(TSI_BCR_ADDR(kBoardChannels[k])), codes[k]) << k;
    EXPECT_EQ(board.regs().peek(TSI_CLR_ADDR(kBoardChannels[k])), coarse[k]) << k;
  }
  EXPECT_EQ(board.regs().peek(TSI_BCR_ADDR(7)), 24u);
  EXPECT_EQ(tsi(TSI_CR_OFFSET), TSI_CR_EN);
  EXPECT_EQ(tsi(TSI_CHEN_OFFSET), 0xFF00C7EFu);
  EXPECT_EQ(tsi(TSI_SCR_OFFSET), TSI_SCR_NORMAL);
  EXPECT_EQ(tsi(TSI_CALR_OFFSET), 0xF0u);
  EXPECT_EQ(tsi(TSI_IER_OFFSET), TSI_IER_EOS);
  EXPECT_TRUE(board.irq_enabled(TSI_IRQn));

  // Threshold now 128 + 10 + 10: a touch that counted before sleep (140 -> 153) does not now.
  frames_counted();
  level(0, 140);
  EXPECT_EQ(frame(), TSI_NO_KEY);
  level(0, 150);
  EXPECT_EQ(frame(), 0);
}

TEST_F(TsiTest, QuickCheckComparesWithHalfTheSensitivityOverTheSavedBaseline) {
  init(kBoardMask);
  Config_TSI_Lowpower_Wakeup(kBoardMask);
  level(5, 133);  // threshold 10 / 2 + 128
  EXPECT_EQ(Get_Channel_Data(kBoardMask), 1u);
  level(5, 134);
  EXPECT_EQ(Get_Channel_Data(kBoardMask), 0u);
  // The baseline compared with is the one in NVRAM.
  level(5, 128);
  board.regs().poke(TSI_NVRAM_ADDR + TSI_OFFSETBOX_DEPTH * 4, 0x70);
  EXPECT_EQ(Get_Channel_Data(kBoardMask), 0u);
}

TEST_F(TsiTest, DataPrintShowsTenRowsOfRawReadingsOnceAFrameIsReady) {
  init(kBoardMask);
  level(0, 0x9A);
  tsi_data_Print();
  EXPECT_EQ(log_lines("  "), 0);
  collect_frame();
  tsi_data_Print();
  std::string row;
  for (unsigned i = 0; i < TSI_KEYS; i++) row += i == 0 ? "9a  " : "80  ";
  EXPECT_EQ(log_lines("log " + row), 8);  // eight samples a frame; rows 8 and 9 were never filled
  int rows = 0;
  for (const auto& l : board.trace().lines()) rows += l.find(" log ") != std::string::npos;
  EXPECT_EQ(rows, 10);
}

}  // namespace
