// The fingerprint API against the stand-in matching library, the test thread acting as the CPU.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "binlib.h"
#include "board.h"
#include "chip_rom.h"
#include "flash_map.h"
#include "qvfp.h"
#include "standin_engine.h"

namespace {

using Progress = std::vector<std::pair<int, int>>;
// The enrolment callback gets only a code and a step, with no context pointer, so its reports land
// in this global; the fixture empties it before each test.
Progress g_progress;
void record(u8 code, u8 step) { g_progress.emplace_back(code, step); }

constexpr uint64_t kMs = 1000000;

class Engine : public ::testing::Test {
 protected:
  sim::Board board{sim::BoardOptions{}};
  int touches = 0;

  void SetUp() override {
    g_progress.clear();
    sim::engine_flash_standin(board);
    ASSERT_TRUE(board.power_on());
    ASSERT_EQ(qvfp_init(nullptr), 0);
  }
  // The fault hook belongs to no board, so it would outlive this one and fail flash operations in
  // the next test.
  void TearDown() override { sim::rom_set_fault(nullptr); }

  // Puts FINGER on the sensor and lifts it 200 ms later, unless another touch came first.
  void touch(int finger) {
    board.press(finger);
    const int seq = ++touches;
    // The lift fires while the binding call runs. The number guards against a stale one: if touch
    // 1 is lifted early and touch 2 starts at 100 ms, the event due at 200 ms finds seq 1 against
    // touches 2 and leaves the new finger down.
    board.schedule(board.now_ns() + 200 * kMs, [this, seq] {
      if (seq == touches) board.lift();
    });
  }
  // Runs one enrolment step. The call waits for the finger to leave, so it returns only because
  // touch() has already scheduled the lift.
  int placement(u8 fid, int finger, u8 times = DEFAULT_ENROLL_TIMES) {
    touch(finger);
    return qvfp_enroll_v2(fid, times, 0, record);
  }
  void enrol(u8 fid, int finger) { ASSERT_EQ(placement(fid, finger, 1), SUCCESS_ENROLL); }
  int authenticate(int finger) {
    touch(finger);
    const int r = qvfp_authenticate_v2();
    board.lift();
    return r;
  }
};

TEST_F(Engine, FourPlacementsStoreTheTemplateAndMatchOnlyThatFinger) {
  EXPECT_EQ(placement(2, 7), FP_LESS_ENROLL_NUM);
  EXPECT_EQ(placement(2, 7), FP_LESS_ENROLL_NUM);
  EXPECT_EQ(placement(2, 7), FP_LESS_ENROLL_NUM);
  EXPECT_EQ(qvfp_get_enrollid_status(2), 0) << "nothing stored before the last placement";
  EXPECT_EQ(placement(2, 7), SUCCESS_ENROLL);
  EXPECT_EQ(g_progress, (Progress{{FP_LESS_ENROLL_NUM, 1}, {FP_LESS_ENROLL_NUM, 2}, {FP_LESS_ENROLL_NUM, 3},
                                  {SUCCESS_ENROLL, 4}}));
  EXPECT_FALSE(board.gpio().finger_present()) << "each placement returns only once the finger has left";

  EXPECT_EQ(qvfp_get_used_enrollids(), 1);
  EXPECT_EQ(qvfp_get_enrollid_status(2), 1);
  EXPECT_EQ(authenticate(7), 2);
  EXPECT_EQ(authenticate(8), ERR_FP_MATCH_FAILED) << "a finger that was not enrolled";
}

// Finger 7 gives step 1; the rejection reports that same count and clears it, so the next 7 is
// step 1 again. Finger 8 is then refused against 7, yet accepted right after, because the finger
// to compare with is gone too.
TEST_F(Engine, RejectedPlacementRestartsTheCount) {
  EXPECT_EQ(placement(0, 7), FP_LESS_ENROLL_NUM);
  EXPECT_EQ(placement(0, sim::kEngineRejectFirst + 5), ERR_FP_EROLL_DETECT);
  EXPECT_EQ(placement(0, 7), FP_LESS_ENROLL_NUM);
  EXPECT_EQ(placement(0, 8), ERR_FP_EROLL_DETECT) << "placements of one enrolment come from one finger";
  EXPECT_EQ(placement(0, 8), FP_LESS_ENROLL_NUM);
  EXPECT_EQ(g_progress, (Progress{{FP_LESS_ENROLL_NUM, 1}, {ERR_FP_EROLL_DETECT, 1}, {FP_LESS_ENROLL_NUM, 1},
                                  {ERR_FP_EROLL_DETECT, 1}, {FP_LESS_ENROLL_NUM, 1}}));
}

// A failed capture makes no callback and changes no progress, so four calls leave two reports and
// the last good placement is step 2, not 1.
TEST_F(Engine, CaptureFailureKeepsTheCount) {
  EXPECT_EQ(placement(1, 7), FP_LESS_ENROLL_NUM);
  EXPECT_EQ(qvfp_enroll_v2(1, DEFAULT_ENROLL_TIMES, 0, record), FP_UNDETEC) << "no finger";
  EXPECT_EQ(placement(1, sim::kEngineBadImageFirst), FP_UNDETEC) << "bad image";
  EXPECT_EQ(placement(1, 7), FP_LESS_ENROLL_NUM);
  EXPECT_EQ(g_progress, (Progress{{FP_LESS_ENROLL_NUM, 1}, {FP_LESS_ENROLL_NUM, 2}}));
}

TEST_F(Engine, StopDiscardsProgressWithoutTouchingTheSensor) {
  EXPECT_EQ(placement(1, 7), FP_LESS_ENROLL_NUM);
  board.press(7);  // stays on the sensor: a capture or a wait for it to leave would never end
  const uint64_t before = board.now_ns();
  // The third argument asks for the stop. It is reported as step 0, and the next placement
  // counting from 1 shows that the earlier progress is gone.
  EXPECT_EQ(qvfp_enroll_v2(1, DEFAULT_ENROLL_TIMES, 1, record), SUCCESS_ENROLL_STOP);
  EXPECT_LT(board.now_ns() - before, 1 * kMs);
  board.lift();
  EXPECT_EQ(placement(1, 7), FP_LESS_ENROLL_NUM);
  EXPECT_EQ(g_progress, (Progress{{FP_LESS_ENROLL_NUM, 1}, {SUCCESS_ENROLL_STOP, 0}, {FP_LESS_ENROLL_NUM, 1}}));
}

TEST_F(Engine, StoreFailureRejectsAndStoresNothing) {
  // Fails only programming inside the template area, the end address excluded, so captures still
  // work and the error comes from storing. With a count of 2 that happens on the second placement,
  // which is why the rejection carries step 2.
  sim::rom_set_fault([](sim::RomOp op, uint32_t addr) {
    return op == sim::RomOp::Program && addr >= TEMPLATE_AREA_ADDR && addr < TEMPLATE_AREA_END;
  });
  EXPECT_EQ(placement(4, 7, 2), FP_LESS_ENROLL_NUM);
  EXPECT_EQ(placement(4, 7, 2), ERR_FP_EROLL_DETECT);
  EXPECT_EQ(g_progress, (Progress{{FP_LESS_ENROLL_NUM, 1}, {ERR_FP_EROLL_DETECT, 2}}));
  EXPECT_EQ(qvfp_get_used_enrollids(), 0);
  EXPECT_EQ(authenticate(7), ERR_FP_MATCH_FAILED);
}

TEST_F(Engine, IdBitmapCountsAndReportsExactlyTheEnrolledIds) {
  enrol(0, 10);
  enrol(3, 13);
  enrol(14, 24);
  EXPECT_EQ(qvfp_get_used_enrollids(), 3);
  for (u32 id = 0; id < 20; id++) EXPECT_EQ(qvfp_get_enrollid_status(id), id == 0 || id == 3 || id == 14) << id;
  // Id 1000 would sit in byte 125 of a list of 32 bytes, so the lookup has to stay within bounds
  // and answer 0.
  EXPECT_EQ(qvfp_get_enrollid_status(1000), 0);
  EXPECT_EQ(authenticate(24), 14);
}

TEST_F(Engine, DeleteRemovesOneIdAndClearRemovesAll) {
  enrol(3, 13);
  enrol(7, 17);
  EXPECT_EQ(qvfp_remove_enrollid(3), 0);
  EXPECT_EQ(qvfp_get_enrollid_status(3), 0);
  EXPECT_EQ(qvfp_get_enrollid_status(7), 1);
  EXPECT_EQ(authenticate(13), ERR_FP_MATCH_FAILED);
  EXPECT_EQ(authenticate(17), 7);
  EXPECT_EQ(qvfp_remove_enrollid(FINGER_NUM), -1) << "no such id";

  EXPECT_EQ(qvfp_clear_all_enrollids(), 0);
  EXPECT_EQ(qvfp_get_used_enrollids(), 0);
  EXPECT_EQ(authenticate(17), ERR_FP_MATCH_FAILED);
}

TEST_F(Engine, ClearFailureIsReported) {
  enrol(5, 15);
  // Blocks erasing from the template area upwards. Clear and remove both depend on an erase, so
  // each must report failure, and the id stays listed.
  sim::rom_set_fault([](sim::RomOp op, uint32_t addr) { return op == sim::RomOp::Erase && addr >= TEMPLATE_AREA_ADDR; });
  EXPECT_EQ(qvfp_clear_all_enrollids(), ERROR_CLEAR_FIDS);
  EXPECT_EQ(qvfp_remove_enrollid(5), -1);
  EXPECT_EQ(qvfp_get_enrollid_status(5), 1);
}

TEST_F(Engine, AuthenticationFailuresNeverYieldAnId) {
  // Id 0 is a valid match, so failures have to be negative; an error returned as 0 would read as
  // this finger.
  enrol(0, 10);
  // An empty sensor is a failed capture, as the real library reports it, not a stranger.
  EXPECT_LT(qvfp_authenticate_v2(), 0) << "no finger";
  EXPECT_LT(authenticate(sim::kEngineBadImageFirst + 10), 0) << "bad image";
  EXPECT_EQ(authenticate(sim::kEngineRejectFirst), ERR_FP_MATCH_FAILED);
}

TEST_F(Engine, FingerPresence) {
  EXPECT_EQ(qvfp_finger_touch(), 0);
  EXPECT_EQ(qvfp_finger_leave(), 1);
  board.press(3);
  EXPECT_NE(qvfp_finger_touch(), 0);
  // Zero here also rules out a library error above, since an error counts as a finger that has
  // left.
  EXPECT_EQ(qvfp_finger_leave(), 0);
}

TEST_F(Engine, TemplatesSurviveARestart) {
  enrol(6, 16);
  enrol(9, 19);
  board.power_cycle();
  ASSERT_TRUE(board.power_on());
  ASSERT_EQ(qvfp_init(nullptr), 0);
  EXPECT_EQ(qvfp_get_used_enrollids(), 2);
  EXPECT_EQ(authenticate(16), 6);
  EXPECT_EQ(authenticate(19), 9);
}

TEST_F(Engine, CorruptSensorParametersFailStartAndReinitRecovers) {
  const uint32_t junk = 0x12345678;
  board.flash().write_raw(SENSOR_PROPERTY_ADDR, &junk, 4);
  board.power_cycle();
  ASSERT_TRUE(board.power_on());
  EXPECT_NE(qvfp_init(nullptr), 0);
  EXPECT_EQ(qvfp_get_used_enrollids(), QVFP_ERR_LIBRARY) << "a library that did not start knows nobody";
  EXPECT_EQ(qvfp_finger_touch(), QVFP_ERR_LIBRARY);
  // Initialises the sensor and then the library again, so enrolment works without another
  // qvfp_init.
  EXPECT_EQ(qvfp_reinit_sensor_parameters(), 0);
  enrol(1, 11);
  EXPECT_EQ(authenticate(11), 1);
}

TEST_F(Engine, SensorParametersThatCannotBeStoredFailReinit) {
  sim::rom_set_fault([](sim::RomOp, uint32_t addr) { return addr == SENSOR_PROPERTY_ADDR; });
  EXPECT_NE(algorithm_sensor_init(), 0);
}

// Erased flash: no library. Every command fails through its result and nothing waits for ever.
TEST(EngineAbsent, ErasedAreaMeansNoEngine) {
  sim::Board board{sim::BoardOptions{}};
  ASSERT_TRUE(board.power_on());
  EXPECT_EQ(board.engine_entry(BINLIB_ENTRY_INIT), BINLIB_ERASED_ENTRY);
  EXPECT_NE(qvfp_init(nullptr), 0);
  EXPECT_NE(qvfp_reinit_sensor_parameters(), 0);
  // The finger stays on for the rest of the test: a binding that waited for it to leave, with no
  // library to ask, would hang in the enrolment below.
  board.press(7);
  EXPECT_LT(qvfp_authenticate_v2(), 0);
  EXPECT_EQ(qvfp_enroll_v2(0, DEFAULT_ENROLL_TIMES, 0, record), FP_UNDETEC);
  EXPECT_EQ(qvfp_get_used_enrollids(), QVFP_ERR_LIBRARY);
  EXPECT_EQ(qvfp_get_enrollid_status(0), QVFP_ERR_LIBRARY);
  EXPECT_FALSE(qvfp_library_present());
  EXPECT_EQ(qvfp_remove_enrollid(0), -1);
  EXPECT_EQ(qvfp_clear_all_enrollids(), ERROR_CLEAR_FIDS);
  EXPECT_EQ(qvfp_cancel_enroll(), 0);
  EXPECT_EQ(qvfp_powerdown_mode(), 0);
  EXPECT_EQ(qvfp_finger_touch(), QVFP_ERR_LIBRARY) << "no engine sees no finger, and says so";
  EXPECT_EQ(qvfp_finger_leave(), 1);
}

TEST(EngineAbsent, ErasingTheImageRemovesTheEngineAtTheNextReset) {
  sim::Board board{sim::BoardOptions{}};
  sim::engine_flash_standin(board);
  ASSERT_TRUE(board.power_on());
  EXPECT_EQ(qvfp_init(nullptr), 0);
  board.flash().erase_page(ENGINE_TABLE_ADDR);
  // The erased table counts only from the next reset, so power is cycled before init is expected
  // to fail.
  board.power_cycle();
  ASSERT_TRUE(board.power_on());
  EXPECT_NE(qvfp_init(nullptr), 0);
}

}  // namespace
