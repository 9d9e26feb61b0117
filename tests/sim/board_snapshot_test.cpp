// A board snapshot puts back what changed after it: register values, the state register models
// keep beside them, the clock and its event queue, flash, pins, radio kit, random source, trace. Both ways
// it takes: with the behaviours of the copy still installed, and after a chip reset replaced them.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "board_snapshot.h"
#include "chip_efm.h"
#include "reg_access.h"
#include "rtc.h"
#include "sim_kit.h"

namespace {

constexpr uint32_t kPlainRegister = 0x40000014u;  // the I/O controller's I2C_CONTROL: stores what is written
constexpr uint32_t kFlashWord = CHIP_FLASH_BASE + 0x7F000u;

struct Peer : sim::Bearer {
  void receive(const sim::att::Pdu&) override {}
};

struct Seen {
  uint64_t now_ns;
  uint32_t plain, osc, access, flash_word;
  bool finger, connected;
  std::vector<uint32_t> random;
  size_t trace_lines;
  bool operator==(const Seen&) const = default;
};

// What the board shows; the EFM access register takes a write only while the controller is open,
// so the write tells whether it is.
Seen look(sim::Board& b) {
  Seen s{};
  s.now_ns = b.now_ns();
  s.plain = reg_read32(kPlainRegister);
  s.osc = reg_read32(PMU_OSC32K_SR_ADDR) & PMU_OSC32K_SR_STABLE;
  const uint32_t before = reg_read32(EFM_ACCESS_ADDR);
  reg_write32(EFM_ACCESS_ADDR, before ^ 1u);
  s.access = reg_read32(EFM_ACCESS_ADDR) ^ before;
  s.flash_word = b.flash().word(kFlashWord);
  s.finger = b.gpio().finger_present() != 0;
  s.connected = b.radio().connected();
  for (int i = 0; i < 3; i++) s.random.push_back(b.radio_hookup().random32());
  s.trace_lines = b.trace().lines().size();
  return s;
}

TEST(BoardSnapshot, PutsBackWhatChangedAfterIt) {
  for (const bool chip_reset : {false, true}) {
    SCOPED_TRACE(chip_reset ? "after a chip reset" : "same behaviours");
    sim::Board b{sim::BoardOptions{}};
    b.power_on();
    reg_write32(kPlainRegister, 0x11u);
    int due = 0, late = 0;  // events queued before the copy and after it
    b.schedule(b.now_ns() + 1000000000u, [&] { due++; });
    const sim::BoardSnapshot snapshot(b);
    const Seen at_copy = look(b);
    snapshot.restore(b);

    Peer peer;
    reg_write32(kPlainRegister, 0x22u);
    reg_write32(PMU_OSC32K_SR_ADDR, PMU_OSC32K_SR_START);  // the crystal runs
    reg_write32(EFM_KEY_ADDR, EFM_KEY_UNLOCK);             // the controller opens
    b.flash().program_word(kFlashWord, 0x12345678u);
    b.press(3);
    b.radio().connect(&peer, sim::BleAddress{1, 2, 3, 4, 5, 6});
    b.radio().drain();
    b.schedule(b.now_ns() + 1000000u, [&] { late++; });
    b.run_for(2.5);
    b.note("after the copy");
    if (chip_reset) {
      b.radio().forget(&peer);
      b.power_cycle();
      b.power_on();
      reg_write32(PMU_OSC32K_SR_ADDR, PMU_OSC32K_SR_START);
      reg_write32(EFM_KEY_ADDR, EFM_KEY_UNLOCK);
    }
    ASSERT_NE(look(b), at_copy);

    snapshot.restore(b);
    EXPECT_EQ(look(b), at_copy);
    b.run_for(2.5);
    EXPECT_EQ(due, 2) << "the event queued before the copy is due again";
    EXPECT_EQ(late, 1);

    // Accesses after a restore reach the board's registers, never the copy's.
    reg_write32(kPlainRegister, 0x33u);
    snapshot.restore(b);
    EXPECT_EQ(look(b), at_copy);
  }
}

}  // namespace
