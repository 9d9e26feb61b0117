// The energy meter on a booted lock, on the host build and on the shipped image of the emulated
// chip: a run's charge is the sum of its parts, a sleeping lock draws the profile's sleep current
// and nothing else, an unlock's own charge is the motor's, and both builds are awake as long.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "energy_meter.h"
#include "energy_profile.h"
#include "periph_config.h"
#include "standin_engine.h"
#include "target_chip.h"

namespace {

using namespace sim::energy;
using sim::Consumer;
using sim::CoreState;
using sim::RadioState;

constexpr unsigned kDeep = static_cast<unsigned>(CoreState::DeepSleep);
constexpr unsigned E(Entry e) { return static_cast<unsigned>(e); }
constexpr unsigned C(Consumer c) { return static_cast<unsigned>(c); }

EnergyProfile board_profile() {
  EnergyProfile p;
  std::string err;
  EXPECT_TRUE(load_profile(ENERGY_PROFILE, &p, &err)) << err;
  return p;
}

enum class Build { Host, Target };

sim::BoardOptions options(Build b) {
  sim::BoardOptions o;
  if (b == Build::Host) o.firmware = LOCKFIRM_IMAGE;
  return o;
}

// A lock measured from power-up: the host build with the stand-in matching library flashed, or
// the shipped image and the library's chip image on the emulated core.
struct Lock {
  sim::Board board;
  std::unique_ptr<sim::target::TargetChip> chip;
  std::unique_ptr<EnergyMeter> meter;
  std::string error;

  explicit Lock(Build b, std::FILE* csv = nullptr) : board(options(b)) {
    if (b == Build::Target && !(chip = sim::target::attach_target(board, LOCKFIRM_ELF, false, &error))) return;
    if (b == Build::Host) sim::engine_flash_standin(board);
    meter = std::make_unique<EnergyMeter>(board, board_profile());
    meter->trace_to(csv);
    if (!board.power_on(&error)) meter.reset();
  }
  bool up() const { return meter != nullptr; }
  bool asleep() const { return meter->core_state() == CoreState::DeepSleep; }
  bool run_until_asleep(double max_s = 60) {
    for (double t = 0; t < max_s && !asleep(); t += 0.05) board.run_for(0.05);
    return asleep();
  }
  void touch(int finger, double hold = 0.3) {
    board.press(finger);
    board.run_for(hold);
    board.lift();
  }
  // A 6-second hold arms the enrolment, four placements make it.
  void enrol(int finger) {
    touch(finger, 6);
    board.run_for(1);
    for (int i = 0; i < 4; i++) {
      touch(finger);
      board.run_for(1);
    }
  }
};

class BothBuilds : public ::testing::TestWithParam<Build> {};
std::string build_name(const ::testing::TestParamInfo<Build>& info) {
  return info.param == Build::Host ? "HostBuild" : "ShippedImage";
}

// The CSV trace integrated on its own: charge per column, in uAs, from its rows' steps.
std::vector<double> integrate_csv(std::FILE* f) {
  std::rewind(f);
  char line[1024];
  std::vector<double> sums, last;
  double last_t = 0;
  bool header = true;
  while (std::fgets(line, sizeof line, f)) {
    if (header) {
      header = false;
      continue;
    }
    std::stringstream row(line);
    std::vector<double> v;
    std::string cell;
    while (std::getline(row, cell, ',')) v.push_back(std::stod(cell));
    if (!last.empty())
      for (size_t i = 1; i < v.size(); i++) sums[i - 1] += last[i] * (v[0] - last_t);
    if (sums.empty()) sums.assign(v.size() - 1, 0.0);
    last = v;
    last_t = v[0];
  }
  return sums;
}

TEST_P(BothBuilds, AnUnlocksChargeIsTheSumOfItsParts) {
  std::FILE* csv = std::tmpfile();
  ASSERT_NE(csv, nullptr);
  const EnergyProfile p = board_profile();
  {
    Lock lock(GetParam(), csv);
    ASSERT_TRUE(lock.up()) << lock.error;
    ASSERT_TRUE(lock.run_until_asleep());
    lock.touch(7);  // no finger enrolled: any finger opens
    ASSERT_TRUE(lock.run_until_asleep());
    lock.board.run_for(600);
    const EnergyTotals t = lock.meter->read();

    // The trace's rows carry the same charge, in total and per entry.
    const std::vector<double> csv_uAs = integrate_csv(csv);
    ASSERT_EQ(csv_uAs.size(), kEntryCount + 1);
    EXPECT_NEAR(csv_uAs[0], t.charge_uAs(), 1e-6 * t.charge_uAs());
    for (unsigned e = 0; e < kEntryCount; e++)
      EXPECT_NEAR(csv_uAs[e + 1], t.uAs[e], 1e-3 + 1e-6 * t.uAs[e]) << kEntryNames[e];

    // Each part is its time in a state at the profile's current for it.
    EXPECT_NEAR(t.core_s[0] + t.core_s[1] + t.core_s[2] + t.core_s[3], t.duration_s(), 1e-6);
    EXPECT_NEAR(t.core_uAs[kDeep], t.core_s[kDeep] * p.core_deep_sleep_uA, 1e-6);
    const double mhz = 150;  // the port's clock after its first milliseconds at 8 MHz
    const double awake = (t.core_s[0] + t.core_s[1]) * p.core_run_uA_per_MHz * mhz + t.core_s[2] * p.core_wfi_uA_per_MHz * mhz;
    EXPECT_NEAR(t.uAs[E(Entry::Core)] - t.core_uAs[kDeep], awake, 0.002 * awake);
    const struct {
      Entry entry;
      Consumer consumer;
      double uA;
    } switched[] = {{Entry::LedRed, Consumer::LedRed, p.led_uA[0]},         {Entry::LedBlue, Consumer::LedBlue, p.led_uA[1]},
                    {Entry::LedGreen, Consumer::LedGreen, p.led_uA[2]},     {Entry::Beeper, Consumer::Beeper, p.beeper_uA},
                    {Entry::MotorForward, Consumer::MotorForward, p.motor_forward_uA},
                    {Entry::MotorBackward, Consumer::MotorBackward, p.motor_backward_uA},
                    {Entry::Uart, Consumer::Uart, p.uart_active_uA}};
    for (const auto& s : switched) {
      EXPECT_NEAR(t.uAs[E(s.entry)], t.active_s[C(s.consumer)] * s.uA, 1e-6 * t.uAs[E(s.entry)]) << kEntryNames[E(s.entry)];
    }
    EXPECT_GT(t.active_s[C(Consumer::MotorForward)], 0.1) << "the unlock drove the motor";
    EXPECT_NEAR(t.uAs[E(Entry::Radio)],
                t.radio_s[1] * p.advertising_uA() + t.radio_s[2] * p.connected_uA(), 1e-6 * t.uAs[E(Entry::Radio)]);
    EXPECT_NEAR(t.uAs[E(Entry::Regulator)], t.duration_s() * p.regulator_uA, 1e-6);
    EXPECT_NEAR(t.uAs[E(Entry::Adc)],
                t.duration_s() * p.adc_divider_uA + t.active_s[C(Consumer::Adc)] * p.adc_sample_uA, 1e-6);
  }
  std::fclose(csv);
}

TEST_P(BothBuilds, ASleepingLockDrawsTheProfilesSleepCurrentAndNothingElse) {
  const EnergyProfile p = board_profile();
  Lock lock(GetParam());
  ASSERT_TRUE(lock.up()) << lock.error;
  ASSERT_TRUE(lock.run_until_asleep());
  const EnergyTotals before = lock.meter->read();
  lock.board.run_for(3600);
  const EnergyTotals hour = lock.meter->read().since(before);

  EXPECT_NEAR(hour.core_s[kDeep], 3600, 1e-6);
  EXPECT_EQ(hour.wakes, 0u);
  // The radio stays as the board's kit is: advertising where the image runs it, off otherwise.
  const bool radio_up = lock.board.radio().up();
  EXPECT_NEAR(hour.radio_s[static_cast<unsigned>(radio_up ? RadioState::Advertising : RadioState::Off)], 3600, 1e-6);
  const double radio_uA = radio_up ? p.advertising_uA() : 0;
  const double sleep_uA = p.core_deep_sleep_uA + p.regulator_uA + p.sensor_standby_uA + p.adc_divider_uA + radio_uA;
  EXPECT_NEAR(hour.charge_uAs() / 3600, sleep_uA, 1e-9);
  const Entry drawing[] = {Entry::Core, Entry::Regulator, Entry::Sensor, Entry::Adc, Entry::Radio};
  for (unsigned e = 0; e < kEntryCount; e++) {
    if (std::find(std::begin(drawing), std::end(drawing), static_cast<Entry>(e)) == std::end(drawing)) {
      EXPECT_EQ(hour.uAs[e], 0.0) << kEntryNames[e] << " draws in sleep";
    }
  }
  EXPECT_EQ(hour.adc_samples + hour.sensor_captures, 0u);
}

// What an unlock costs beyond a refused touch (the same wake, grace and sensor work) is the motor,
// as the profile's figures say: its two drives (the configuration's forward and backward run
// times) outweigh the LEDs and beeps together.
TEST_P(BothBuilds, AnUnlocksOwnChargeIsDominatedByTheMotor) {
  const EnergyProfile p = board_profile();
  Lock lock(GetParam());
  ASSERT_TRUE(lock.up()) << lock.error;
  lock.board.run_for(2);  // the start-up done
  lock.enrol(7);
  ASSERT_TRUE(lock.run_until_asleep());
  const EnergyTotals t0 = lock.meter->read();
  lock.touch(7);
  ASSERT_TRUE(lock.run_until_asleep());
  const EnergyTotals t1 = lock.meter->read();
  lock.touch(8);
  ASSERT_TRUE(lock.run_until_asleep());
  const EnergyTotals t2 = lock.meter->read();
  const EnergyTotals unlock = t1.since(t0), refused = t2.since(t1);

  const double motor = unlock.uAs[E(Entry::MotorForward)] + unlock.uAs[E(Entry::MotorBackward)];
  const motorConfig& m = kDefaultPeriphConfig.motor_conf;
  EXPECT_NEAR(motor, (m.forwardRun * p.motor_forward_uA + m.backwardRun * p.motor_backward_uA) / 1000.0, 0.01 * motor);
  EXPECT_EQ(refused.uAs[E(Entry::MotorForward)] + refused.uAs[E(Entry::MotorBackward)], 0.0);
  EXPECT_NEAR(unlock.awake_s(), refused.awake_s(), 0.05) << "both touches keep the lock awake as long";
  const double own = unlock.charge_uAs() - refused.charge_uAs();
  EXPECT_GT(motor, 0.8 * own) << "motor " << motor << " uAs of the unlock's own " << own << " uAs";
  EXPECT_LT(motor, 1.2 * own);
}

// With nothing queued the main loop waits for the next interrupt: awake after a touch, the
// shipped image's core is in WFI, not going round at full speed.
TEST(EnergyBuilds, TheShippedImageWaitsForInterruptsWhileAwakeWithNothingToDo) {
  Lock lock(Build::Target);
  ASSERT_TRUE(lock.up()) << lock.error;
  lock.board.run_for(2);
  const EnergyTotals t0 = lock.meter->read();
  lock.touch(8);
  ASSERT_TRUE(lock.run_until_asleep());
  const EnergyTotals awake = lock.meter->read().since(t0);
  const double spin = awake.core_s[static_cast<unsigned>(CoreState::Spin)];
  const double wfi = awake.core_s[static_cast<unsigned>(CoreState::Wfi)];
  EXPECT_EQ(spin, 0.0) << "seconds the main loop went round with nothing queued";
  EXPECT_GT(wfi, 0.8 * awake.awake_s()) << "WFI " << wfi << " s of " << awake.awake_s() << " s awake";
}

TEST(EnergyBuilds, HostAndShippedImageAreAwakeAsLongForTheSameInputs) {
  // After the first sleep: a touch that opens, USB power for ten seconds, a stranger's touch.
  auto awake = [](Build b, uint64_t* wakes) {
    Lock lock(b);
    EXPECT_TRUE(lock.up()) << lock.error;
    if (!lock.up() || !lock.run_until_asleep()) return -1.0;
    const EnergyTotals start = lock.meter->read();
    lock.touch(7);
    lock.board.run_for(40);
    lock.board.set_usb(true);
    lock.board.run_for(10);
    lock.board.set_usb(false);
    lock.board.run_for(40);
    lock.enrol(7);
    lock.board.run_for(40);
    lock.touch(8);
    lock.board.run_for(40);
    const EnergyTotals run = lock.meter->read().since(start);
    *wakes = run.wakes;
    return run.awake_s();
  };
  uint64_t host_wakes = 0, target_wakes = 0;
  const double host = awake(Build::Host, &host_wakes), target = awake(Build::Target, &target_wakes);
  EXPECT_EQ(host_wakes, target_wakes);
  EXPECT_GT(host, 30.0);
  // Tolerance: 50 ms a wake (the beeper and the motor's tick phase differ by a few milliseconds).
  EXPECT_NEAR(host, target, 0.05 * static_cast<double>(host_wakes)) << "host " << host << " s, emulated " << target << " s";
}

// The radio's advertising is priced at the interval the firmware gave it, and a new interval
// takes effect at once.
TEST(EnergyRadio, AdvertisingCostsWhatTheConfiguredIntervalImplies) {
  const EnergyProfile p = board_profile();
  Lock lock(Build::Host);
  ASSERT_TRUE(lock.up()) << lock.error;
  ASSERT_TRUE(lock.run_until_asleep());
  const EnergyTotals booted = lock.meter->read();
  const miscConfig& radio = kDefaultPeriphConfig.misc_conf;
  EXPECT_EQ(booted.advertising_interval_ms, radio.bt_adv_interval);
  EXPECT_EQ(booted.advertising_power, radio.bt_adv_power);
  // A configuration that halves the interval, as the board port passes it on.
  lock.meter->advertising(radio.bt_adv_interval / 2, radio.bt_adv_power);
  lock.board.run_for(3600);
  const EnergyTotals hour = lock.meter->read().since(booted);
  EXPECT_NEAR(hour.uAs[E(Entry::Radio)] / 3600, p.radio_idle_uA + 2 * p.adv_event_uC * 1000.0 / radio.bt_adv_interval, 1e-6);
  EXPECT_NEAR(hour.advertising_events, 2 * 3600 * 1000.0 / radio.bt_adv_interval, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Energy, BothBuilds, ::testing::Values(Build::Host, Build::Target), build_name);

TEST(EnergyProfile, TheShippedProfileGivesEveryFigureASource) {
  const EnergyProfile p = board_profile();
  for (unsigned e = 0; e < kEntryCount; e++) EXPECT_NE(p.sources[e].find("Assumption"), std::string::npos) << kEntryNames[e];
  EXPECT_FALSE(p.battery_source.empty());
  // 3.3 V lies between 5 % (3.40 V) and 0 % (3.00 V) of the curve: 3.75 % left below the cut-off.
  EXPECT_NEAR(p.usable_mAh(), 2600 * (1 - 0.0375), 1e-9);
}

TEST(EnergyProfile, AnUnusableProfileNamesTheFigure) {
  std::ifstream in(ENERGY_PROFILE);
  std::stringstream text;
  text << in.rdbuf();
  const std::string good = text.str();
  auto edited = [&good](const std::string& from, const std::string& to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  const struct {
    std::string text, error;
  } cases[] = {
      {"[1, 2]", "not a JSON object"},
      {"{\"consumers\": 1", "not a JSON object"},
      {edited("\"run_uA_per_MHz\": 100", "\"run_uA_per_MHz\": -100"), "consumers.core.run_uA_per_MHz: -100 is negative"},
      {edited("\"on_uA\": 25000", "\"on_uA\": \"loud\""), "consumers.beeper.on_uA: missing or not a number"},
      {edited("\"advertising_interval_ms\": 1600", "\"advertising_interval_ms\": 0"),
       "consumers.radio.advertising_interval_ms: 0 is not above zero"},
      {edited("\"regulator\": {", "\"regulators\": {"), "consumers.regulator: missing or not an object"},
      {edited("\"capture_ms\": 30", "\"capture_ms\": 1500"), "consumers.sensor.capture_ms: more than 1000"},
      {edited("[90, 4.08]", "[90, 4.3]"), "battery.curve[1]: the curve must run from full to empty with falling voltage"},
      {edited("[0, 3.0]", "[0]"), "battery.curve[11]: not a [percent, volts] pair"},
  };
  for (const auto& c : cases) {
    EnergyProfile p;
    std::string err;
    EXPECT_FALSE(parse_profile(c.text, &p, &err)) << c.error;
    EXPECT_EQ(err, c.error);
  }
}

}  // namespace
