// Power cuts at every step of every record update. For each update the power fails right after
// each single page erase or program step in turn, and once more in the middle of each program
// step; the lock restarts on what the flash then holds (and the power fails again at each step of
// the restart's own repair) and must show the record's old or its new content, never its
// defaults, with the password gate still on and an enrolled finger still opening (unless the
// update is the one that removes the fingers). Each row boots the image of the build that keeps
// its record. An update whose outcome can be told from outside before it is done (a wrong
// password, told by a right one's answer) must hold its new content at every cut from then on.
// A new record joins by adding a row to kUpdates.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"
#include "central.h"
#include "chip_rom.h"
#include "flash_map.h"
#include "host_wire.h"
#include "phone_a.h"
#include "standin_engine.h"

namespace {

using hostwire::Bytes;

constexpr int kOwner = 7;
constexpr uint32_t kOldPwd = 0x11223344, kNewPwd = 0x55667788;
constexpr uint8_t kSetSysPara = 0x0e, kSetPwd = 0x12, kVfyPwd = 0x13, kSetAddr = 0x15, kHandshake = 0x23,
                  kSwitchProtocol = 0x27, kWriteBoardCfg = 0x38, kDebugPrintEn = 0x40;
constexpr uint8_t kOk = 0x00, kMustVerify = 0x21;
constexpr uint32_t kUnlockLogLen = 764, kBoardRecordLen = 200, kSysParaLen = 56, kKeyRecordLen = 24,
                   kPwdGuardLen = 4, kZbLogLen = 193;

// The images: the delivered build and the builds with protocol A and protocol B on the radio.
constexpr const char* kHostImage = LOCKFIRM_IMAGE;
constexpr const char* kImageA = LOCKFIRM_IMAGE_A;
constexpr const char* kImageB = LOCKFIRM_IMAGE_B;

Bytes be32(uint8_t code, uint32_t v) {
  return {code, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

class Lock {
 public:
  explicit Lock(const char* image)
      : board_([image] {
          sim::BoardOptions o;
          o.firmware = image;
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
    board_.uart_receive(hostwire::command(payload));
    board_.run_for(seconds);
    const auto frames = hostwire::sent_frames(board_.trace().lines(), from);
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

  // After any cut: the gate is on, one of the two passwords opens it, and the owner's finger opens
  // (when FINGER_KEPT).
  void check_works(bool finger_kept = true) {
    EXPECT_EQ(request({kHandshake}), kMustVerify) << "the password gate must survive";
    if (request(be32(kVfyPwd, kOldPwd)) != kOk) {
      EXPECT_EQ(request(be32(kVfyPwd, kNewPwd)), kOk);
    }
    EXPECT_EQ(request({kHandshake}), kOk);
    if (finger_kept) {
      EXPECT_TRUE(opens(kOwner));
    }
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
// that defaults cannot pass for the old content), three unlocks logged (in protocol B's log too),
// and for protocol A a provisioned key.
const std::vector<uint8_t>& in_service_flash(const char* firmware) {
  static std::map<std::string, std::vector<uint8_t>> images;
  auto& image = images[firmware];
  if (image.empty()) {
    Lock lock(firmware);
    sim::engine_flash_standin(lock.board());
    if (firmware == kImageA) {
      // A key record of the production line's (no copy beside it), so that the build's defaults
      // cannot pass for the old key.
      uint8_t rec[kKeyRecordLen];
      for (uint32_t i = 0; i < 22; i++) rec[i] = static_cast<uint8_t>(0x30 + i);
      rec[22] = 0x5A, rec[23] = 0xA5;
      lock.board().flash().write_raw(VN_KEY_RECORD_ADDR, rec, sizeof rec);
    }
    lock.restart();
    lock.board().press(kOwner);
    lock.board().run_for(6.0);
    lock.board().lift();
    lock.board().run_for(1.0);
    for (int i = 0; i < 4; i++) lock.opens(kOwner);  // the four placements
    EXPECT_EQ(lock.request({kWriteBoardCfg, 2, 0x10, 0x20, 0x30, 0x40}), kOk);
    EXPECT_EQ(lock.request(be32(kSetPwd, kOldPwd)), kOk);
    for (uint16_t fid = 1; fid <= 3; fid++) lock.call<void(uint16_t)>("storeUnlockRecord", fid);
    if (firmware == kImageB) {
      for (uint8_t fid = 1; fid <= 3; fid++) lock.call<void(uint8_t)>("zembraStoreUnlockRecord", fid);
      // The owner's phone bonded just after the owner's finger matched.
      lock.opens(kOwner);
      EXPECT_EQ(lock.board().central().pair(), sim::PairResult::Encrypted);
      lock.board().central().disconnect();
      lock.board().run_for(0.1);
    }
    image = lock.flash_image();
  }
  return image;
}

// One way a record gets updated, and the record as the restarted lock holds it.
struct RecordUpdate {
  const char* name;
  std::function<void(Lock&)> update;
  std::function<Bytes(Lock&)> content;
  const char* image = kHostImage;
  bool finger_kept = true;  // false: the update removes the fingers
  // Flash steps after which the update's outcome is told (a different outcome would have been
  // answered by then), on a lock booted on the in-service flash; null: only its own answer tells.
  std::function<unsigned(Lock&)> told_after = nullptr;
};
void PrintTo(const RecordUpdate& u, std::ostream* os) { *os << u.name; }

Bytes sys_para(Lock& l) { return l.read(SYS_PARA_ADDR, kSysParaLen); }
Bytes board_record(Lock& l) { return l.read(BOARD_RECORD_ADDR, kBoardRecordLen); }
Bytes unlock_log(Lock& l) { return l.read(UNLOCK_LOG_ADDR, kUnlockLogLen); }
Bytes key_record(Lock& l) { return l.read(VN_KEY_RECORD_ADDR, kKeyRecordLen); }
// A guess must leave the key record as it was, whatever the cut.
Bytes key_record_and_guesses(Lock& l) {
  Bytes b = key_record(l);
  const Bytes g = l.read(VN_PWD_GUARD_ADDR, kPwdGuardLen);
  b.insert(b.end(), g.begin(), g.end());
  return b;
}
Bytes zb_log(Lock& l) { return l.read(ZB_UNLOCK_LOG_ADDR, kZbLogLen); }
// The radio kit's bonds as it holds them after its start-up: identity and key of each.
Bytes bonds(Lock& l) {
  Bytes b;
  for (const auto& bond : l.board().radio().record().bonds) {
    b.insert(b.end(), bond.identity.begin(), bond.identity.end());
    b.insert(b.end(), bond.ltk.begin(), bond.ltk.end());
  }
  return b;
}

// A second phone bonds in the window the owner's finger opened, beside the owner's phone.
void second_phone_bonds(Lock& l) {
  l.opens(kOwner);
  sim::Central phone(l.board(), {0x01, 0x01, 0x00, 0xEE, 0xFF, 0xC0});
  phone.pair();
}

// Protocol A's key change as its command leaves it: a new key in the RAM record, then stored.
void change_key(Lock& l) {
  auto* rec = static_cast<uint8_t*>(l.board().image()->symbol("vornel_ctx"));
  ASSERT_NE(rec, nullptr);
  for (int i = 0; i < 16; i++) rec[i] = static_cast<uint8_t>(0xC0 + i);
  l.call<void()>("storeKeyData");
}

// Protocol A as the phone speaks it to the in-service lock, whose key record the line wrote.
phone::Key in_service_key() {
  phone::Key k{};
  for (size_t i = 0; i < k.size(); i++) k[i] = static_cast<uint8_t>(0x30 + i);
  return k;
}
Bytes in_service_password(bool right) {
  Bytes p;
  for (uint8_t i = 0; i < 6; i++) p.push_back(static_cast<uint8_t>(0x40 + i));
  if (!right) p[0] ^= 0x5A;
  return p;
}
void phone_write(Lock& l, uint16_t cmd, const Bytes& params, uint32_t token, double seconds) {
  const auto block = phone::a::request(in_service_key(), cmd, params, token);
  l.board().ble_write(Bytes(block.begin(), block.end()));
  l.board().run_for(seconds);
}
// A connection, its token, then one unlock with the right or a wrong password.
void guess(Lock& l, bool right) {
  const size_t from = l.board().trace().lines().size();
  l.board().ble_connect();
  l.board().run_for(0.2);
  phone_write(l, 0x0300, {}, 0, 0.3);
  uint32_t token = 0;
  const auto& lines = l.board().trace().lines();
  for (size_t i = from; i < lines.size(); i++) {
    const size_t at = lines[i].find("ble-notify ");
    if (at == std::string::npos) continue;
    const Bytes b = hostwire::unhex(lines[i].substr(at + 11));
    if (b.size() != 16) continue;
    const auto r = phone::a::open(in_service_key(), b.data());
    if (r.code == 0xFC00) token = static_cast<uint32_t>(r.data[0]) << 24 | r.data[1] << 16 | r.data[2] << 8 | r.data[3];
  }
  if (token == 0) {
    // The radio kit stores its power-up count at a power-up's first random draw: a cut there
    // comes before any token, so no guess was made.
    bool cut = false;
    for (size_t i = from; i < lines.size(); i++) cut = cut || lines[i].find("power cut") != std::string::npos;
    ASSERT_TRUE(cut) << "no token issued";
    return;
  }
  phone_write(l, 0x2000, in_service_password(right), token, 0.5);
}
// The flash steps a right password takes before the lock answers it: a wrong one is told from
// the missing answer from then on.
unsigned right_guess_answered_after(Lock& l) {
  sim::rom_cut_power_after(0);
  const size_t from = l.board().trace().lines().size();
  guess(l, true);
  bool opened = false;
  for (size_t i = from; i < l.board().trace().lines().size(); i++)
    opened = opened || l.board().trace().lines()[i].find("motor unlock") != std::string::npos;
  EXPECT_TRUE(opened);
  return sim::rom_steps();
}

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
    {"ProtocolAKeyChange", change_key, key_record, kImageA},
    {"ProtocolAWrongPassword", [](Lock& l) { guess(l, false); }, key_record_and_guesses, kImageA, true,
     right_guess_answered_after},
    {"ProtocolBAppendUnlock",
     [](Lock& l) { l.call<void(uint8_t)>("zembraStoreUnlockRecord", static_cast<uint8_t>(9)); }, zb_log, kImageB},
    {"ProtocolBFactoryReset", [](Lock& l) { l.call<void()>("zembraFsmFactoryReset"); }, zb_log, kImageB, false},
    {"RadioKitBond", second_phone_bonds, bonds, kImageB},
};

class PowerCut : public ::testing::TestWithParam<RecordUpdate> {};

TEST_P(PowerCut, EveryStepLeavesTheOldOrTheNewRecordAndAWorkingLock) {
  const RecordUpdate& u = GetParam();
  const std::vector<uint8_t>& in_service = in_service_flash(u.image);  // built on a board of its own first
  Bytes before, after;
  unsigned steps = 0, told = ~0u;
  if (u.told_after) {
    Lock lock(u.image);
    lock.boot(in_service);
    told = u.told_after(lock);
  }
  {
    // Every run is a fresh board, so clock readings stored with a record repeat run by run.
    Lock lock(u.image);
    lock.boot(in_service);
    before = u.content(lock);
    sim::rom_cut_power_after(0);
    u.update(lock);
    steps = sim::rom_steps();
    lock.restart();
    after = u.content(lock);
    ASSERT_GT(steps, 0u);
    ASSERT_NE(before, after) << "the update changes the record";
    lock.check_works(u.finger_kept);
  }

  // One run: the power fails at STEP of the update, then (with MEND_STEP) again at that step of
  // the restart that mends the record. Returns the flash steps that restart took.
  const auto cut_run = [&](unsigned step, bool torn, unsigned mend_step) {
    Lock lock(u.image);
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
    EXPECT_TRUE(got == before || got == after) << hostwire::hex(got);
    if (step >= told) {
      EXPECT_EQ(got, after) << "the outcome was told before the update was kept";
    }
    lock.check_works(u.finger_kept);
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
