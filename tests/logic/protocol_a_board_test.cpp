// Protocol A on the booted lock: the test is the phone, writing encrypted blocks to the radio and
// decrypting the notifications from the trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "board_phone.h"
#include "host_wire.h"
#include "lock_fixture.h"
#include "phone_a.h"
#include "phone_secrets.h"
#include "standin_lib.h"

namespace {

using phone::a::Reply;
using hostwire::Bytes;
using hostwire::unhex;

constexpr uint16_t kToken = 0x0300, kSetDate = 0x1000, kGetBat = 0x1100, kBtName = 0x1200, kKeyL = 0x1300,
                   kKeyH = 0x1301, kPwdO = 0x1400, kPwdN = 0x1401, kUnlock = 0x2000, kReset = 0x2100,
                   kFingerNum = 0x3000, kModAttr = 0x3002, kEnroll = 0x3003, kDelete = 0x3006, kRecordNum = 0x6000,
                   kRecord = 0x6001, kFrozen = 0x6004, kRdCfg = 0x0101, kWrCfg = 0x0100;
constexpr uint32_t kUnlockLog = 0x08022800u, kBoardRecord = 0x08022000u, kKeyRecord = 0x08023000u;


Bytes head(const Reply& r, size_t n) { return Bytes(r.data.begin(), r.data.begin() + static_cast<long>(n)); }

class ProtocolA : public LockBoard {
 protected:
  void SetUp() override {
    phone::Secrets s;
    std::string err;
    ASSERT_TRUE(phone::read_secrets(LOCKFIRM_SECRETS, s, &err)) << err;
    key_ = *s.key;
    pwd_ = *s.password;
    LockBoard::SetUp();
  }

  std::vector<Reply> replies_since(size_t from) {
    std::vector<Reply> out;
    for (const auto& h : since(from, "ble-notify ([0-9a-f]+)")) {
      const Bytes b = unhex(h);
      EXPECT_EQ(b.size(), 16u) << h;
      if (b.size() == 16) out.push_back(phone::a::open(key_, b.data()));
    }
    return out;
  }
  void connect() {
    board_.ble_connect();
    board_.run_for(0.2);
  }
  void disconnect() {
    board_.ble_disconnect();
    board_.run_for(0.2);
  }
  std::vector<Reply> raw(const Bytes& bytes, double seconds = 0.3) {
    const size_t from = mark();
    board_.ble_write(bytes);
    board_.run_for(seconds);
    return replies_since(from);
  }
  std::vector<Reply> send(uint16_t cmd, const Bytes& params = {}, double seconds = 0.3) {
    return send_with(token_, cmd, params, seconds);
  }
  std::vector<Reply> send_with(uint32_t token, uint16_t cmd, const Bytes& params, double seconds = 0.3) {
    const auto b = phone::a::request(key_, cmd, params, token);
    return raw(Bytes(b.begin(), b.end()), seconds);
  }
  // The acknowledgement of CMD and the replies after it; fails when the first is no acknowledgement.
  std::vector<Reply> answered(uint16_t cmd, const Bytes& params = {}, double seconds = 0.3) {
    auto r = send(cmd, params, seconds);
    EXPECT_FALSE(r.empty()) << std::hex << cmd;
    if (r.empty()) return r;
    EXPECT_EQ(r[0].code, 0x8000);
    EXPECT_EQ(head(r[0], 2), (Bytes{static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd)}));
    r.erase(r.begin());
    return r;
  }
  uint32_t take_token() {
    const auto r = answered(kToken);
    EXPECT_EQ(r.size(), 1u);
    if (r.empty()) return 0;
    EXPECT_EQ(r[0].code, 0xFC00);
    token_ = static_cast<uint32_t>(r[0].data[0]) << 24 | r[0].data[1] << 16 | r[0].data[2] << 8 | r[0].data[3];
    return token_;
  }
  Bytes pwd(const phone::Password& p) { return Bytes(p.begin(), p.end()); }
  Bytes wrong_pwd() {
    Bytes p = pwd(pwd_);
    p[0] ^= 0x5A;
    return p;
  }
  bool unlocks(const Bytes& password, uint8_t expect_status) {
    const size_t from = mark();
    const auto r = answered(kUnlock, password);
    EXPECT_EQ(r.size(), 1u);
    if (r.size() == 1) {
      EXPECT_EQ(r[0].code, 0xDF00);
      EXPECT_EQ(r[0].data[0], expect_status);
    }
    return !since(from, "motor unlock").empty();
  }
  // Enrols FINGER as ID over the protocol; the progress notifications it gave.
  std::vector<Reply> enrol(int finger, uint16_t id) {
    EXPECT_TRUE(answered(kEnroll, {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)}).empty());
    const size_t from = mark();
    for (int i = 0; i < 6; i++) touch(finger);
    return replies_since(from);
  }
  void write_flash(uint32_t addr, const Bytes& bytes) {
    board_.flash().erase_page(addr & ~0x1FFu);
    board_.flash().write_raw(addr, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  phone::Key key_{};
  phone::Password pwd_{};
  uint32_t token_ = 0;
};

TEST_F(ProtocolA, TokenThenBatteryAsInTheWorkedExchange) {
  connect();
  const uint32_t token = take_token();
  EXPECT_NE(token, 0u);
  board_.set_battery(2048);
  const auto r = send(kGetBat);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].code, 0x8000);
  EXPECT_EQ(head(r[0], 14), (Bytes{0x11, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r[1].code, 0xEE00);
  EXPECT_EQ(head(r[1], 14), (Bytes{50, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The token reply also carries the product id, the version and the battery's low byte.
  const auto t = answered(kToken);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(Bytes(t[0].data.begin() + 4, t[0].data.begin() + 9), (Bytes{0x5A, 0x5A, 0x17, 0x0C, 0x00}));
}

TEST_F(ProtocolA, FramesAndCodesTheLockDoesNotAnswer) {
  connect();
  take_token();
  const auto b = phone::a::request(key_, kGetBat, {}, token_);
  EXPECT_TRUE(raw(Bytes(b.begin(), b.end() - 1)).empty());  // 15 bytes
  Bytes longer(b.begin(), b.end());
  longer.push_back(0);
  EXPECT_TRUE(raw(longer).empty());  // 17 bytes
  EXPECT_TRUE(send(0x6002).empty());
  EXPECT_TRUE(send(0x7F00).empty());
  EXPECT_TRUE(send(0x6005).empty());
  // Acknowledged only; and a lock command answered with the lock reply's code.
  const auto auth = send(0x3005);
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(head(auth[0], 2), (Bytes{0x30, 0x05}));
  const auto mual = answered(0x2002);
  ASSERT_EQ(mual.size(), 1u);
  EXPECT_EQ(mual[0].code, 0xDF01);
}

TEST_F(ProtocolA, TokenBelongsToOneConnection) {
  connect();
  const uint32_t first = take_token();
  EXPECT_EQ(send_with(first + 1, kGetBat, {}).size(), 1u);  // acknowledged, then ignored
  EXPECT_EQ(send_with(first, kGetBat, {}).size(), 2u);
  disconnect();
  connect();
  EXPECT_EQ(send_with(first, kGetBat, {}).size(), 1u);  // recorded in the earlier connection
  const uint32_t second = take_token();
  EXPECT_NE(second, first);
  EXPECT_EQ(send(kGetBat).size(), 2u);
  disconnect();
  EXPECT_EQ(send_with(second, kGetBat, {}).size(), 1u);
}

TEST_F(ProtocolA, UnlockWithTheRightPasswordOnly) {
  connect();
  take_token();
  EXPECT_FALSE(unlocks(wrong_pwd(), 0x01));
  EXPECT_TRUE(unlocks(pwd(pwd_), 0x00));
}

TEST_F(ProtocolA, FiveWrongPasswordsRefuseEveryPasswordForSixtySeconds) {
  connect();
  take_token();
  for (int i = 0; i < 4; i++) EXPECT_FALSE(unlocks(wrong_pwd(), 0x01));
  EXPECT_TRUE(unlocks(pwd(pwd_), 0x00));  // a right one clears the count
  for (int i = 0; i < 5; i++) EXPECT_FALSE(unlocks(wrong_pwd(), 0x01));
  EXPECT_FALSE(unlocks(pwd(pwd_), 0x01));  // refused without comparing
  // The password change's first step is refused the same way.
  const auto o = answered(kPwdO, pwd(pwd_));
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].code, 0xEB00);
  EXPECT_EQ(o[0].data[0], 0x01);
  disconnect();
  connect();
  take_token();
  EXPECT_FALSE(unlocks(pwd(pwd_), 0x01));
  EXPECT_EQ(answered(kReset).size(), 1u);  // the reply, then the restart
  board_.run_for(3.0);
  connect();
  take_token();
  EXPECT_FALSE(unlocks(pwd(pwd_), 0x01));
  board_.run_for(61.0);
  EXPECT_TRUE(unlocks(pwd(pwd_), 0x00));
}

TEST_F(ProtocolA, KeyChangeConfirmedUnderTheNewKeyAndKeptAcrossRestarts) {
  connect();
  take_token();
  // The second half alone is refused under the old key.
  auto r = answered(kKeyH, Bytes(8, 0x11));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 0xEC00);
  EXPECT_EQ(r[0].data[0], 0x02);
  phone::Key next{};
  for (size_t i = 0; i < next.size(); i++) next[i] = static_cast<uint8_t>(0xC0 + i);
  EXPECT_TRUE(answered(kKeyL, Bytes(next.begin(), next.begin() + 8)).empty());
  size_t from = mark();
  send(kKeyH, Bytes(next.begin() + 8, next.end()));
  const auto old_key = key_;
  auto under_old = replies_since(from);
  ASSERT_EQ(under_old.size(), 2u);
  EXPECT_EQ(under_old[0].code, 0x8000);  // the acknowledgement still under the old key
  key_ = next;
  auto under_new = replies_since(from);
  EXPECT_EQ(under_new[1].code, 0xEC00);
  EXPECT_EQ(under_new[1].data[0], 0x00);
  EXPECT_EQ(send(kGetBat).size(), 2u);
  restart();
  from = mark();
  connect();
  take_token();
  EXPECT_EQ(send(kGetBat).size(), 2u);
  EXPECT_FALSE(since(0, "load key from flash").empty());
  key_ = old_key;
  EXPECT_TRUE(send(kGetBat).empty());  // the old key's blocks mean nothing now
}

TEST_F(ProtocolA, PasswordChangeNeedsTheOldPasswordFirst) {
  connect();
  take_token();
  const Bytes next = {'6', '5', '4', '3', '2', '1'};
  auto r = answered(kPwdN, next);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 0xEB00);
  EXPECT_EQ(r[0].data[0], 0x02);
  EXPECT_EQ(answered(kPwdO, wrong_pwd()).at(0).data[0], 0x01);
  EXPECT_TRUE(answered(kPwdO, pwd(pwd_)).empty());
  EXPECT_EQ(answered(kPwdN, next).at(0).data[0], 0x00);
  EXPECT_FALSE(unlocks(pwd(pwd_), 0x01));
  EXPECT_TRUE(unlocks(next, 0x00));
}

TEST_F(ProtocolA, FirstStartWritesTheProvisionedKeyRecord) {
  uint8_t rec[24];
  board_.flash().read(kKeyRecord, rec, sizeof rec);
  EXPECT_EQ(Bytes(rec, rec + 16), Bytes(key_.begin(), key_.end()));
  EXPECT_EQ(Bytes(rec + 16, rec + 22), pwd(pwd_));
  EXPECT_EQ(rec[22], 0x5A);
  EXPECT_EQ(rec[23], 0xA5);
  EXPECT_FALSE(since(0, "get default key len 24").empty());
  EXPECT_TRUE(since(0, "load key from flash").empty());
  // Neither secret reaches the log.
  EXPECT_TRUE(since(0, phone::hex(key_.data(), 16)).empty());
}

TEST_F(ProtocolA, EnrolmentProgressThenMatchesWithAndWithoutFreezing) {
  connect();
  take_token();
  const auto progress = enrol(7, 0x0105);  // only the low byte counts: id 5
  ASSERT_EQ(progress.size(), 6u);
  const uint8_t percents[] = {16, 33, 50, 66, 83};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(progress[i].code, 0xCF03);
    EXPECT_EQ(head(progress[i], 5), (Bytes{0, static_cast<uint8_t>(i + 1), 0, 5, percents[i]}));
  }
  EXPECT_EQ(head(progress[5], 5), (Bytes{0, 0xFF, 0, 5, 100}));
  EXPECT_EQ(answered(kFingerNum).at(0).data[0], 1);

  size_t from = mark();
  touch(7);
  auto m = replies_since(from);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].code, 0xCF05);
  EXPECT_EQ(head(m[0], 5), (Bytes{0, 0, 5, 0, 0}));
  EXPECT_FALSE(since(from, "motor unlock").empty());
  EXPECT_EQ(head(answered(kRecordNum).at(0), 3), (Bytes{0, 0, 1}));

  EXPECT_EQ(answered(kModAttr, {0, 5, 0x04}).at(0).data[0], 0x00);
  from = mark();
  touch(7);
  m = replies_since(from);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(head(m[0], 5), (Bytes{0, 0, 5, 0, 0}));  // notified as any match
  EXPECT_FALSE(since(from, "fp 5 is frozen").empty());
  EXPECT_EQ(head(answered(kRecordNum).at(0), 3), (Bytes{0, 0, 1}));  // but not logged

  from = mark();
  touch(8);  // never enrolled
  m = replies_since(from);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(head(m[0], 5), (Bytes{2, 0, 0, 0, 0}));

  // Deleting the id removes its attribute entry with it.
  EXPECT_EQ(head(answered(kDelete, {0, 5}).at(0), 3), (Bytes{0, 0, 5}));
  EXPECT_EQ(head(answered(kDelete, {0, 5}).at(0), 3), (Bytes{2, 0, 5}));
  EXPECT_EQ(head(answered(kFrozen).at(0), 3), (Bytes{0, 0, 0}));
}

TEST_F(ProtocolA, EnrolRefusals) {
  connect();
  take_token();
  for (uint16_t id : {uint16_t{15}, uint16_t{0x00FF}}) {
    const auto r = answered(kEnroll, {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)});
    ASSERT_EQ(r.size(), 1u) << id;
    EXPECT_EQ(r[0].code, 0xCF03);
    EXPECT_EQ(r[0].data[0], 0x01);
  }
  // A rejected placement ends the enrolment, and the phone hears so.
  EXPECT_TRUE(answered(kEnroll, {0, 2}).empty());
  size_t from = mark();
  touch(sim::kEngineRejectFirst);
  auto r = replies_since(from);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(head(r[0], 5), (Bytes{2, 0, 0, 2, 0}));
  EXPECT_EQ(answered(kFingerNum).at(0).data[0], 0);
}

TEST_F(ProtocolA, UnlockLogInBlocksOfFourteen) {
  struct Case {
    int items;
    size_t blocks;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {127, 73}};
  for (const auto& c : cases) {
    write_flash(kUnlockLog, board_phone::unlock_log(c.items, 1956499200u));  // 2032-01-01 00:00 local
    restart();
    connect();
    take_token();
    const auto r = answered(kRecord, {0xFF, 0xFF}, 3.0);  // a log line per item on the serial port
    ASSERT_EQ(r.size(), c.blocks) << c.items;
    if (c.items == 0) {
      EXPECT_EQ(r[0].code, 0x9F01);
      EXPECT_EQ(r[0].data[0], 0x02);
      continue;
    }
    Bytes msg;
    for (size_t i = 0; i < r.size(); i++) {
      EXPECT_EQ(r[i].code, i == 0 ? 0x9F01 : 0x9F02) << i;
      msg.insert(msg.end(), r[i].data.begin(), r[i].data.end());
    }
    EXPECT_EQ(head(r[0], 3), (Bytes{0, 0, static_cast<uint8_t>(c.items)}));
    // Item i: id, 0, sequence, attribute, then the local date and hour of its time.
    EXPECT_EQ(Bytes(msg.begin() + 3, msg.begin() + 11), (Bytes{0, 0, 1, 0, 32, 1, 1, 0}));
    if (c.items == 127) {
      EXPECT_EQ(Bytes(msg.begin() + 3 + 8 * 126, msg.begin() + 11 + 8 * 126),
                (Bytes{126 % 15, 0, 127, 0, 32, 1, 6, 6}));  // 126 hours later
    }
    disconnect();
  }
}

// The board record after a first start, with the first N engine ids frozen in its attribute table.
void freeze(sim::Board& b, int n) {
  uint8_t rec[200];
  b.flash().read(kBoardRecord, rec, sizeof rec);
  for (int i = 0; i < 15; i++) {
    uint8_t* e = rec + 22 + 6 * i;
    e[0] = i < n ? 1 : 0;
    e[2] = static_cast<uint8_t>(i), e[3] = 0;
    e[4] = i < n ? 0x04 : 0;
  }
  b.flash().erase_page(kBoardRecord);
  b.flash().write_raw(kBoardRecord, rec, sizeof rec);
}

TEST_F(ProtocolA, FrozenListSendsEveryIdOnce) {
  struct Case {
    int frozen;
    size_t blocks;
  } cases[] = {{0, 1}, {5, 1}, {6, 2}, {12, 2}, {13, 3}, {15, 3}};
  for (const auto& c : cases) {
    freeze(board_, c.frozen);
    restart();
    connect();
    take_token();
    const auto r = answered(kFrozen);
    ASSERT_EQ(r.size(), c.blocks) << c.frozen;
    EXPECT_EQ(r[0].code, 0x9F04);
    EXPECT_EQ(head(r[0], 3), (Bytes{0, 0, static_cast<uint8_t>(c.frozen)}));
    std::vector<int> ids;
    for (int i = 0; i < 5 && i < c.frozen; i++) {
      EXPECT_EQ(r[0].data[3 + 2 * i], 0);
      ids.push_back(r[0].data[4 + 2 * i]);
    }
    for (size_t b = 1; b < r.size(); b++) {
      EXPECT_EQ(r[b].code, 0x9F05);
      for (int i = 0; i < 7 && static_cast<int>(ids.size()) < c.frozen; i++) ids.push_back(r[b].data[2 * i]);
    }
    std::vector<int> want;
    for (int i = 0; i < c.frozen; i++) want.push_back(i);
    EXPECT_EQ(ids, want) << c.frozen;
    disconnect();
  }
}

TEST_F(ProtocolA, DateNameAndFactoryConfiguration) {
  connect();
  take_token();
  EXPECT_EQ(answered(kSetDate, {32, 1, 1, 0, 0, 0}).at(0).data[0], 0x00);
  EXPECT_EQ(board_.clock_unix(), 1956499200u);
  const auto d = answered(0x1001);
  EXPECT_EQ(head(d.at(0), 7), (Bytes{0, 32, 1, 1, 0, 0, 0}));
  // 2060-01-01 lies past the chip's calendar (its day counter ends in 2059): refused, unchanged.
  EXPECT_EQ(answered(kSetDate, {60, 1, 1, 0, 0, 0}).at(0).data[0], 0x02);
  EXPECT_LT(board_.clock_unix() - 1956499200u, 10u);

  const Bytes name = {'g', 'a', 't', 'e', '-', '0', '1'};
  Bytes req = {static_cast<uint8_t>(name.size())};
  req.insert(req.end(), name.begin(), name.end());
  EXPECT_EQ(answered(kBtName, req).at(0).data[0], 0x00);
  uint8_t stored[25];
  board_.flash().read(kBoardRecord + 142, stored, sizeof stored);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stored)), "gate-01");
  EXPECT_EQ(answered(kBtName, Bytes(1, 10)).at(0).data[0], 0x02);  // would run into the token

  // The write carries the box's first ten bytes and the token; every other field stays. The read
  // needs no token.
  const auto before = send_with(0, kRdCfg, {}).at(1);
  uint8_t box[22];
  board_.flash().read(kBoardRecord, box, sizeof box);
  const Bytes fields = {0x01, 0x10, 0x3F, 0x1F, 0x9F, 0x01, 0x7F, 0xAE, 0x3B, 0x11};
  EXPECT_EQ(send_with(0, kWrCfg, fields).size(), 1u) << "acknowledged only without the token";
  EXPECT_EQ(answered(kWrCfg, fields).at(0).data[0], 0x00);
  const auto after = answered(kRdCfg).at(0);
  Bytes want = fields;
  want.insert(want.end(), before.data.begin() + 10, before.data.begin() + 14);
  EXPECT_EQ(head(after, 14), want);
  uint8_t box2[22];
  board_.flash().read(kBoardRecord, box2, sizeof box2);
  EXPECT_EQ(Bytes(box2 + 10, box2 + 22), Bytes(box + 10, box + 22));
  EXPECT_NE(head(before, 14), head(after, 14));
  // Advertising type 7 is none the radio sends: refused, the box as it was.
  const Bytes unsendable = {0x01, 0x10, 0x3F, 0xFF, 0x9F, 0x01, 0x7F, 0xAE, 0x3B, 0x11};
  EXPECT_EQ(answered(kWrCfg, unsendable).at(0).data[0], 0x02);
  EXPECT_EQ(head(answered(kRdCfg).at(0), 14), head(after, 14));
}

// What one connection was granted ends with it: a half-done password or key change cannot be
// finished in the next connection, and a recorded configuration write is refused there.
TEST_F(ProtocolA, GrantsEndWithTheirConnection) {
  const Bytes next = {'6', '5', '4', '3', '2', '1'};
  phone::Key new_key{};
  for (size_t i = 0; i < new_key.size(); i++) new_key[i] = static_cast<uint8_t>(0xA0 + i);
  connect();
  take_token();
  EXPECT_TRUE(answered(kPwdO, pwd(pwd_)).empty());
  EXPECT_TRUE(answered(kKeyL, Bytes(new_key.begin(), new_key.begin() + 8)).empty());
  const Bytes cfg = {0x02, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0};
  const auto recorded = phone::a::request(key_, kWrCfg, cfg, token_);
  disconnect();
  connect();
  take_token();
  EXPECT_EQ(answered(kPwdN, next).at(0).data[0], 0x02);
  EXPECT_EQ(answered(kKeyH, Bytes(new_key.begin() + 8, new_key.end())).at(0).data[0], 0x02);
  EXPECT_EQ(raw(Bytes(recorded.begin(), recorded.end())).size(), 1u) << "the replay is acknowledged only";
  EXPECT_NE(head(answered(kRdCfg).at(0), 10), cfg);
  EXPECT_TRUE(unlocks(pwd(pwd_), 0x00)) << "password and key unchanged";
  // Within one connection both changes still go through.
  EXPECT_TRUE(answered(kPwdO, pwd(pwd_)).empty());
  EXPECT_EQ(answered(kPwdN, next).at(0).data[0], 0x00);
  EXPECT_TRUE(unlocks(next, 0x00));
}

}  // namespace

// About one block in 32,768 begins with a host frame's head or the factory test's by chance; such
// a block is still protocol A's, since it is no whole frame of theirs.
TEST_F(ProtocolA, BlocksWhoseCiphertextBeginsWithAnotherProtocolsHeadAreAnswered) {
  connect();
  take_token();
  for (const Bytes& head2 : {Bytes{0xEF, 0x01}, Bytes{0xA5, 0xA5}}) {
    // A battery request whose unused parameter bytes make the ciphertext begin with HEAD2.
    phone::a::Block block{};
    for (uint32_t n = 0;; n++) {
      ASSERT_LT(n, 1u << 24);
      block = phone::a::request(key_, kGetBat, {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                                                static_cast<uint8_t>(n)}, token_);
      if (block[0] == head2[0] && block[1] == head2[1]) break;
    }
    const auto r = raw(Bytes(block.begin(), block.end()));
    ASSERT_EQ(r.size(), 2u) << std::hex << int(head2[0]);
    EXPECT_EQ(r[0].code, 0x8000);
    EXPECT_EQ(r[1].code, 0xEE00);
  }
}
