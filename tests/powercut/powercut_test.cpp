// Power cuts at every step of every record update. For each update the power fails right after
// each single page erase or program step in turn, and once more in the middle of each program
// step; the lock restarts on what the flash then holds (and the power fails again at each step of
// the restart's own repair) and must show the record's old or its new content, never its
// defaults, with the password gate still on and an enrolled finger still opening. A new record
// joins by adding a row to kUpdates.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"
#include "chip_rom.h"
#include "flash_map.h"
#include "host_link.h"
#include "standin_engine.h"

namespace {

using hostlink::Bytes;

constexpr int kOwner = 7;
constexpr uint32_t kOldPwd = 0x11223344, kNewPwd = 0x55667788;
constexpr uint8_t kSetSysPara = 0x0e, kSetPwd = 0x12, kVfyPwd = 0x13, kSetAddr = 0x15, kHandshake = 0x23,
                  kSwitchProtocol = 0x27, kWriteBoardCfg = 0x38, kDebugPrintEn = 0x40;
constexpr uint8_t kOk = 0x00, kMustVerify = 0x21;
constexpr uint32_t kUnlockLogLen = 764, kBoardRecordLen = 200, kSysParaLen = 56;

Bytes be32(uint8_t code, uint32_t v) {
  return {code, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

class Lock {
 public:
  Lock()
      : board_([] {
          sim::BoardOptions o;
          o.firmware = LOCKFIRM_IMAGE;
          return o;
        }()) {}

  sim::Board& board() { return board_; }

  // Boots on FLASH (a whole flash image), as a lock that was powered off holding it.
  void boot(const std::vector<uint8_t>& flash) {
    board_.power_cycle();
    board_.flash().write_raw(sim::SimFlash::kBase, flash.data(), static_cast<uint32_t>(flash.size()));
    start();
  }
  void restart() {
    board_.power_cycle();
    start();
  }
  std::vector<uint8_t> flash_image() {
    return std::vector<uint8_t>(board_.flash().data(), board_.flash().data() + sim::SimFlash::kSize);
  }
  Bytes read(uint32_t addr, uint32_t len) {
    Bytes b(len);
    board_.flash().read(addr, b.data(), len);
    return b;
  }

  // Status byte of the reply to PAYLOAD over the UART, or -1 without a reply.
  int request(const Bytes& payload, double seconds = 0.5) {
    const size_t from = board_.trace().lines().size();
    board_.uart_receive(hostlink::command(payload));
    board_.run_for(seconds);
    const auto frames = hostlink::sent_frames(board_.trace(), from);
    return frames.empty() || frames.back().payload.size() < 2 ? -1 : frames.back().payload[1];
  }
  bool opens(int finger) {
    const size_t from = board_.trace().lines().size();
    board_.press(finger);
    board_.run_for(0.3);
    board_.lift();
    board_.run_for(1.0);
    for (size_t i = from; i < board_.trace().lines().size(); i++)
      if (board_.trace().lines()[i].find("motor unlock") != std::string::npos) return true;
    return false;
  }
  // A firmware function run on the test thread, as the lock task would (for records that no
  // wired or radio path of this build updates yet); a power cut unwinds it here.
  template <typename Fn, typename... Args>
  void call(const char* symbol, Args... args) {
    auto fn = reinterpret_cast<Fn*>(board_.image()->symbol(symbol));
    ASSERT_NE(fn, nullptr) << symbol;
    try {
      fn(args...);
    } catch (const sim::BoardPowerCut&) {}
  }

  // After any cut: the gate is on, one of the two passwords opens it, and the owner's finger opens.
  void check_works() {
    EXPECT_EQ(request({kHandshake}), kMustVerify) << "the password gate must survive";
    if (request(be32(kVfyPwd, kOldPwd)) != kOk) {
      EXPECT_EQ(request(be32(kVfyPwd, kNewPwd)), kOk);
    }
    EXPECT_EQ(request({kHandshake}), kOk);
    EXPECT_TRUE(opens(kOwner));
  }

 private:
  void start() {
    std::string error;
    ASSERT_TRUE(board_.power_on(&error)) << error;
    board_.run_for(2.0);
  }

  sim::Board board_;
};

// A lock in service: one finger enrolled, a password set, a board configuration of its own (so
// that defaults cannot pass for the old content), three unlocks logged.
const std::vector<uint8_t>& in_service_flash() {
  static const std::vector<uint8_t> image = [] {
    Lock lock;
    sim::engine_flash_standin(lock.board());
    lock.restart();
    lock.board().press(kOwner);
    lock.board().run_for(6.0);
    lock.board().lift();
    lock.board().run_for(1.0);
    for (int i = 0; i < 4; i++) lock.opens(kOwner);  // the four placements
    EXPECT_EQ(lock.request({kWriteBoardCfg, 2, 0x10, 0x20, 0x30, 0x40}), kOk);
    EXPECT_EQ(lock.request(be32(kSetPwd, kOldPwd)), kOk);
    for (uint16_t fid = 1; fid <= 3; fid++) lock.call<void(uint16_t)>("storeUnlockRecord", fid);
    return lock.flash_image();
  }();
  return image;
}

// One way a record gets updated, and the record as the restarted lock holds it.
struct RecordUpdate {
  const char* name;
  std::function<void(Lock&)> update;
  std::function<Bytes(Lock&)> content;
};
void PrintTo(const RecordUpdate& u, std::ostream* os) { *os << u.name; }

Bytes sys_para(Lock& l) { return l.read(SYS_PARA_ADDR, kSysParaLen); }
Bytes board_record(Lock& l) { return l.read(BOARD_RECORD_ADDR, kBoardRecordLen); }
Bytes unlock_log(Lock& l) { return l.read(UNLOCK_LOG_ADDR, kUnlockLogLen); }

void verified(Lock& l, const Bytes& request) {
  l.request(be32(kVfyPwd, kOldPwd));
  l.request(request);
}

const RecordUpdate kUpdates[] = {
    {"SetPassword", [](Lock& l) { verified(l, be32(kSetPwd, kNewPwd)); }, sys_para},
    {"SetAddress", [](Lock& l) { verified(l, be32(kSetAddr, 0x0A0B0C0D)); }, sys_para},
    {"SetPacketSize",
     [](Lock& l) {
       verified(l, {kSetSysPara, 0x06, 3});
     },
     sys_para},
    {"DebugPrintOn",
     [](Lock& l) {
       verified(l, {kDebugPrintEn, 1});
     },
     sys_para},
    {"SwitchProtocolKept",
     [](Lock& l) {
       verified(l, {kSwitchProtocol, 3, 1});
     },
     sys_para},
    {"WriteBoardConfig",
     [](Lock& l) {
       verified(l, {kWriteBoardCfg, 2, 0x01, 0x02, 0x03, 0x04});
     },
     board_record},
    {"AppendUnlock", [](Lock& l) { l.call<void(uint16_t)>("storeUnlockRecord", static_cast<uint16_t>(9)); },
     unlock_log},
};

class PowerCut : public ::testing::TestWithParam<RecordUpdate> {};

TEST_P(PowerCut, EveryStepLeavesTheOldOrTheNewRecordAndAWorkingLock) {
  const RecordUpdate& u = GetParam();
  const std::vector<uint8_t>& in_service = in_service_flash();  // built on a board of its own first
  Bytes before, after;
  unsigned steps = 0;
  {
    // Every run is a fresh board, so clock readings stored with a record repeat run by run.
    Lock lock;
    lock.boot(in_service);
    before = u.content(lock);
    sim::rom_cut_power_after(0);
    u.update(lock);
    steps = sim::rom_steps();
    lock.restart();
    after = u.content(lock);
    ASSERT_GT(steps, 0u);
    ASSERT_NE(before, after) << "the update changes the record";
    lock.check_works();
  }

  // One run: the power fails at STEP of the update, then (with MEND_STEP) again at that step of
  // the restart that mends the record. Returns the flash steps that restart took.
  const auto cut_run = [&](unsigned step, bool torn, unsigned mend_step) {
    Lock lock;
    lock.boot(in_service);
    sim::rom_cut_power_after(step, torn);
    const size_t from = lock.board().trace().lines().size();
    u.update(lock);
    bool cut = false;
    for (size_t i = from; i < lock.board().trace().lines().size(); i++)
      cut = cut || lock.board().trace().lines()[i].find("power cut") != std::string::npos;
    EXPECT_TRUE(cut);
    sim::rom_cut_power_after(mend_step);
    lock.restart();
    const unsigned mend_steps = sim::rom_steps();
    if (mend_step) lock.restart();
    const Bytes got = u.content(lock);
    EXPECT_TRUE(got == before || got == after) << hostlink::hex(got);
    lock.check_works();
    return mend_steps;
  };
  for (unsigned step = 1; step <= steps; step++) {
    for (bool torn : {false, true}) {
      SCOPED_TRACE("cut after step " + std::to_string(step) + " of " + std::to_string(steps) +
                   (torn ? ", in the middle of it" : ""));
      const unsigned mend_steps = cut_run(step, torn, 0);
      for (unsigned m = 1; m <= mend_steps && !HasFailure(); m++) {
        SCOPED_TRACE("and again at step " + std::to_string(m) + " of the restart that mends it");
        cut_run(step, torn, m);
      }
      if (HasFailure()) return;
    }
  }
  sim::rom_cut_power_after(0);
}

INSTANTIATE_TEST_SUITE_P(Records, PowerCut, ::testing::ValuesIn(kUpdates),
                         [](const ::testing::TestParamInfo<RecordUpdate>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
