// A matching library that fails keeps the lock shut: with a finger enrolled and then the
// library's entry table erased, or its sensor property page broken and unprogrammable, no finger
// opens, BLE requests that need the owner and the BLE factory test are refused, and the wired
// host protocol still answers so that a service tool can reflash the library.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "chip_rom.h"
#include "flash_map.h"
#include "host_wire.h"
#include "lock_fixture.h"

namespace {

using hostwire::Bytes;

constexpr int kOwner = 7, kStranger = 8;
constexpr uint8_t kSetPwd = 0x12, kHandshake = 0x23, kIdNum = 0x1d;
constexpr uint8_t kOk = 0x00, kMustVerify = 0x21, kLibraryFailed = 0x36;

struct LibraryFault {
  const char* name;
  std::function<void(sim::Board&)> apply;
  const char* boot_log;  // what the restart reports
};
void PrintTo(const LibraryFault& f, std::ostream* os) { *os << f.name; }

const LibraryFault kFaults[] = {
    {"EntryTableErased", [](sim::Board& b) { b.flash().erase_page(ENGINE_TABLE_ADDR); },
     "no matching library: entry table at 0x8014000 erased"},
    {"PropertyPageUnprogrammable",
     [](sim::Board& b) {
       const uint32_t junk = 0x12345678;
       b.flash().write_raw(SENSOR_PROPERTY_ADDR, &junk, sizeof junk);
       sim::rom_set_fault([](sim::RomOp, uint32_t addr) { return (addr & ~0x1FFu) == SENSOR_PROPERTY_ADDR; });
     },
     "init sensor parameter failed!"},
};

class LibraryFailure : public LockBoard, public ::testing::WithParamInterface<LibraryFault> {
 protected:
  void TearDown() override { sim::rom_set_fault(nullptr); }

  // The status byte of the reply to PAYLOAD on the UART or over BLE, -1 without one.
  int request(bool ble, const Bytes& payload) {
    const size_t from = mark();
    if (ble) {
      board_.ble_write(hostwire::command(payload));
    } else {
      board_.uart_receive(hostwire::command(payload));
    }
    board_.run_for(0.5);
    const auto frames = hostwire::sent_frames(board_.trace().lines(), from, ble ? "ble-notify" : "uart-tx");
    return frames.empty() || frames.back().payload.size() < 2 ? -1 : frames.back().payload[1];
  }
};

TEST_P(LibraryFailure, NoFingerOpensBleIsRefusedAndTheWireAnswers) {
  enrol(kOwner);
  GetParam().apply(board_);
  board_.power_cycle();
  const size_t boot = mark();
  ASSERT_TRUE(board_.power_on());
  board_.run_for(3.0);
  EXPECT_TRUE(seen_since(boot, GetParam().boot_log)) << dump_since(boot);

  for (int finger : {kStranger, kOwner}) {
    const size_t from = mark();
    touch(finger);
    EXPECT_FALSE(seen_since(from, "motor unlock")) << finger << "\n" << dump_since(from);
    EXPECT_TRUE(seen_since(from, "fingerprint library failed")) << finger;
    EXPECT_TRUE(seen_since(from, "led red on")) << "the failure is shown";
  }

  board_.ble_connect();
  board_.run_for(0.5);
  EXPECT_EQ(request(true, {kSetPwd, 1, 2, 3, 4}), kMustVerify);
  size_t from = mark();
  board_.ble_write({0xA5, 0xA5, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05});
  board_.run_for(5.0);
  EXPECT_TRUE(seen_since(from, "factory test refused over BLE: fingerprint library failed")) << dump_since(from);
  EXPECT_FALSE(seen_since(from, "motor unlock|ble-notify a5a5"));

  EXPECT_EQ(request(false, {kHandshake}), kOk) << "a service tool can still reach the lock";
  EXPECT_EQ(request(false, {kIdNum}), kLibraryFailed) << "no count passes for \"none enrolled\"";
  EXPECT_EQ(request(false, {kHandshake}), kOk);
}

INSTANTIATE_TEST_SUITE_P(Faults, LibraryFailure, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<LibraryFault>& i) { return std::string(i.param.name); });

}  // namespace
