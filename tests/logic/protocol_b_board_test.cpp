// Protocol B on the booted lock: the test is the phone, writing clear frames to the radio and
// reassembling the notified frames from the trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "central.h"
#include "host_wire.h"
#include "lock_fixture.h"
#include "phone_b.h"
#include "phone_secrets.h"

namespace {

using hostwire::Bytes;
using hostwire::unhex;
using phone::b::Package;

constexpr uint16_t kUnlock = 0x0101, kReset = 0x0103, kEnroll = 0x0201, kDelete = 0x0202, kSetDate = 0x0203,
                   kRename = 0x0205, kGetDate = 0x0301, kBitmap = 0x0302, kRecords = 0x0303, kBattery = 0x0304,
                   kAddr = 0x0305, kVendor = 0x0307, kName = 0x030A, kMinId = 0x030B;
constexpr uint32_t kLog = 0x08023200u, kSensorPage = 0x08026000u;


class ProtocolB : public LockBoard {
 protected:
  void SetUp() override {
    LockBoard::SetUp();
    connect_encrypted();
  }
  // Writes to the receive characteristic need an encrypted link; with no finger enrolled the lock
  // lets the board's central pair (and later restarts keep its bond).
  void connect_encrypted() {
    board_.ble_connect();
    board_.run_for(0.2);
    ASSERT_EQ(board_.central().pair(), sim::PairResult::Encrypted) << board_.central().error();
  }
  std::vector<std::string> notified(size_t from) { return since(from, "ble-notify ([0-9a-f]+)"); }
  std::vector<Package> packages(size_t from) {
    phone::b::Reassembler r;
    std::vector<Package> out;
    for (const auto& h : notified(from)) {
      const Bytes f = unhex(h);
      if (auto p = r.feed(f.data(), f.size())) out.push_back(*p);
    }
    return out;
  }
  std::vector<Package> write(const std::vector<phone::b::Frame>& frames, double seconds = 0.3) {
    const size_t from = mark();
    for (const auto& f : frames) {
      board_.ble_write(Bytes(f.begin(), f.end()));
      board_.run_for(0.02);
    }
    board_.run_for(seconds);
    return packages(from);
  }
  std::vector<Package> request(uint16_t code, const Bytes& data = {}) { return write(phone::b::frames(code, data)); }
  // The one reply to CODE, its code checked.
  Bytes ask(uint16_t code, const Bytes& data = {}) {
    const auto r = request(code, data);
    EXPECT_EQ(r.size(), 1u) << std::hex << code;
    if (r.size() != 1) return {};
    EXPECT_EQ(r[0].code, code + 0x80);
    return r[0].data;
  }
  void restart() {
    LockBoard::restart();
    connect_encrypted();
  }
};

// A frame of the package's data at its place: frame SEQ of COUNT with LEN of DATA's bytes.
phone::b::Frame frame_of(uint16_t code, uint8_t count, uint8_t seq, const Bytes& data) {
  phone::b::Frame f{};
  f[0] = 0xAA, f[1] = 0x55, f[2] = count, f[3] = seq;
  f[4] = static_cast<uint8_t>(code >> 8), f[5] = static_cast<uint8_t>(code);
  f[6] = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), f.begin() + 7);
  f[19] = phone::b::checksum(f.data());
  return f;
}

TEST_F(ProtocolB, SingleFrameUnlockAndItsExactReply) {
  const Bytes f = unhex("aa55010101010000000000000000000000000004");
  ASSERT_EQ(f.size(), 20u);
  const size_t from = mark();
  board_.ble_write(f);
  board_.run_for(0.3);
  EXPECT_EQ(notified(from), (std::vector<std::string>{"aa55010101810100000000000000000000000085"}));
  EXPECT_FALSE(since(from, "motor unlock").empty());
}

TEST_F(ProtocolB, FramesWithABadMarkerSumOrHeaderAreIgnored) {
  const auto good = phone::b::frames(kUnlock, {});
  for (int at : {2, 5, 10, 18}) {
    auto f = good[0];
    f[at] ^= 0x01;
    EXPECT_TRUE(write({f}).empty()) << at;
  }
  auto marker = good[0];
  marker[1] = 0x56;
  marker[19] = phone::b::checksum(marker.data());
  EXPECT_TRUE(write({marker}).empty());
  // Header fields that would put data outside the package: 13 data bytes, sequence past the count.
  for (auto [pos, value] : {std::pair{6, 13}, std::pair{3, 2}, std::pair{2, 17}}) {
    auto f = good[0];
    f[pos] = static_cast<uint8_t>(value);
    f[19] = phone::b::checksum(f.data());
    EXPECT_TRUE(write({f}).empty()) << pos;
  }
  // First frames without their last pile up no more than the 192 bytes a package can hold:
  // the package is dropped and the next one starts afresh.
  const auto first = frame_of(kRename, 2, 1, Bytes(12, 'z'));
  const size_t from = mark();
  for (int i = 0; i < 17; i++) {
    board_.ble_write(Bytes(first.begin(), first.end()));
    board_.run_for(0.1);  // each frame's log lines take their time on the serial port
  }
  EXPECT_EQ(since(from, "package too long").size(), 1u);
  EXPECT_TRUE(notified(from).empty());
  EXPECT_EQ(request(kUnlock).size(), 1u);  // and the lock still listens
  EXPECT_TRUE(request(0x0999).empty());    // a complete package of no known command
}

TEST_F(ProtocolB, MultiFrameRequestAndReply) {
  const Bytes name = {'f', 'r', 'o', 'n', 't', '-', 'd', 'o', 'o', 'r', '-', '2'};
  // Twelve bytes and an empty last frame: one package of twelve.
  auto r = write({frame_of(kRename, 2, 1, name), frame_of(kRename, 2, 2, {})});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].data, Bytes{0});
  EXPECT_EQ(ask(kName), name);
  // Thirteen bytes over two frames are more than the name buffer holds: refused, name kept.
  r = write({frame_of(kRename, 2, 1, Bytes(12, 'y')), frame_of(kRename, 2, 2, {'y'})});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].data, Bytes{1});
  EXPECT_EQ(ask(kName), name);
  // 30 bytes of unlock log leave as three frames of 12, 12 and 6.
  Bytes log(193, 0);
  log[0] = 5;
  for (int i = 0; i < 5; i++) log[1 + 6 * i] = static_cast<uint8_t>(i + 1);
  board_.flash().erase_page(kLog);
  board_.flash().write_raw(kLog, log.data(), static_cast<uint32_t>(log.size()));
  const size_t from = mark();
  const auto items = request(kRecords, {0});
  const auto frames = notified(from);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].substr(4, 10), "030103830c");  // count, sequence, code, length
  EXPECT_EQ(frames[1].substr(12, 2), "0c");
  EXPECT_EQ(frames[2].substr(12, 2), "06");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].data.size(), 30u);
}

TEST_F(ProtocolB, EnrolDeleteAndListWithWireIdsOneToTwenty) {
  EXPECT_EQ(ask(kEnroll, {0, 0}), (Bytes{0, 0x83}));
  EXPECT_EQ(ask(kEnroll, {21, 0}), (Bytes{0, 0x83}));
  EXPECT_TRUE(request(kEnroll, {1, 0}).empty());  // accepted: progress follows
  size_t from = mark();
  for (int i = 0; i < 4; i++) touch(4);
  auto progress = packages(from);
  ASSERT_EQ(progress.size(), 4u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(progress[i].data, (Bytes{static_cast<uint8_t>(i + 1), 0}));
  EXPECT_EQ(progress[3].data, (Bytes{0, 0}));
  EXPECT_EQ(progress[3].code, 0x0281);
  EXPECT_EQ(ask(kEnroll, {1, 0}), (Bytes{0, 0x93}));
  EXPECT_TRUE(request(kEnroll, {9, 0}).empty());
  for (int i = 0; i < 4; i++) touch(5);
  EXPECT_EQ(ask(kBitmap), (Bytes{0, 0x01, 0x01, 0}));  // engine ids 0 and 8
  EXPECT_EQ(ask(kMinId), (Bytes{2, 0}));
  // A match logs the finger's wire id.
  touch(5);
  const auto items = ask(kRecords, {0});
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0], 9);
  EXPECT_EQ(ask(kDelete, {1}), Bytes{0});
  EXPECT_EQ(ask(kBitmap), (Bytes{0, 0x01, 0, 0}));
  EXPECT_EQ(ask(kMinId), (Bytes{1, 0}));
  EXPECT_EQ(ask(kDelete, {0}), Bytes{0});
  EXPECT_EQ(ask(kBitmap), (Bytes{0, 0, 0, 0}));
}

TEST_F(ProtocolB, StopRequestEndsTheEnrolment) {
  EXPECT_TRUE(request(kEnroll, {3, 0}).empty());
  touch(4);
  const auto stopped = request(kEnroll, {3, 1});
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].data, (Bytes{0, 0x01}));  // SUCCESS_ENROLL_STOP
  for (int i = 0; i < 4; i++) touch(4);
  EXPECT_EQ(ask(kBitmap), (Bytes{0, 0, 0, 0}));
}

TEST_F(ProtocolB, UnlockLogKeepsTheLastThirtyTwoOldestFirst) {
  Bytes log(193, 0);
  log[0] = 40;
  for (int c = 0; c < 40; c++) {
    uint8_t* it = log.data() + 1 + 6 * (c % 32);
    it[0] = static_cast<uint8_t>(c + 1);
    it[5] = static_cast<uint8_t>(c);
  }
  board_.flash().erase_page(kLog);
  board_.flash().write_raw(kLog, log.data(), static_cast<uint32_t>(log.size()));
  const auto all = ask(kRecords, {0});
  ASSERT_EQ(all.size(), 32u * 6);
  for (int i = 0; i < 32; i++) EXPECT_EQ(all[6 * i], 9 + i) << i;  // from the ninth item on
  EXPECT_EQ(ask(kRecords, {3}).size(), 18u);
  EXPECT_EQ(ask(0x0204), Bytes{0});
  EXPECT_TRUE(ask(kRecords, {0}).empty());
  // An erased page reads as an empty log.
  board_.flash().erase_page(kLog);
  EXPECT_TRUE(ask(kRecords, {0}).empty());
}

// The chip's calendar ends with its 15-bit day counter (day 32,767 is 2059-09-17): a later date
// is refused with the failure code and the clock keeps its time. Wire ids end with the template
// store's 15.
TEST_F(ProtocolB, DatesPastTheCalendarAndIdsPastTheStoreAreRefused) {
  EXPECT_EQ(ask(kSetDate, {0, 0xA8, 0xBE, 0xAE, 0x7F}), Bytes{0});  // 2059-09-17 23:59:59
  EXPECT_EQ(board_.clock_unix(), 0xA8BEAE7Fu);
  EXPECT_EQ(ask(kSetDate, {0, 0xA9, 0x49, 0x1C, 0x00}), Bytes{1});  // 2060-01-01
  EXPECT_LT(board_.clock_unix() - 0xA8BEAE7Fu, 10u) << "the clock kept its time";
  for (uint8_t id : {16, 20}) {
    EXPECT_EQ(ask(kEnroll, {id, 0}), (Bytes{0, 0x83})) << int{id};
    EXPECT_EQ(ask(kDelete, {id}), Bytes{1}) << int{id};
  }
}

TEST_F(ProtocolB, ClockBatteryAndDeviceTexts) {
  EXPECT_EQ(ask(kSetDate, {0, 0x74, 0x9D, 0x8B, 0x80}), Bytes{0});
  EXPECT_EQ(board_.clock_unix(), 0x749D8B80u);
  const auto d = ask(kGetDate);
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(Bytes(d.begin(), d.begin() + 4), (Bytes{0, 0x74, 0x9D, 0x8B}));
  board_.set_battery(4095);
  EXPECT_EQ(ask(kBattery), Bytes{100});
  EXPECT_EQ(ask(kAddr).size(), 6u);
  EXPECT_EQ(ask(kVendor), (Bytes{'l', 'u', 'm', 'e', 'r', 'a', 'k'}));
  EXPECT_EQ(ask(0x0306), Bytes{0});
  const auto name = ask(kName);
  EXPECT_EQ(name.size(), 12u);
  EXPECT_EQ(std::string(name.begin(), name.begin() + 7), "FP_LOCK");
}

TEST_F(ProtocolB, FactoryResetClearsFingersLogNameAndSensorPage) {
  EXPECT_TRUE(request(kEnroll, {2, 0}).empty());
  for (int i = 0; i < 4; i++) touch(6);
  touch(6);
  EXPECT_EQ(ask(kRecords, {0}).size(), 6u);
  EXPECT_EQ(ask(kRename, {'x'}), Bytes{0});
  uint8_t sensor = 0;
  board_.flash().read(kSensorPage, &sensor, 1);
  EXPECT_NE(sensor, 0xFF);  // the engine keeps its sensor parameters there
  EXPECT_EQ(ask(kReset), Bytes{0});
  EXPECT_EQ(ask(kBitmap), (Bytes{0, 0, 0, 0}));
  EXPECT_TRUE(ask(kRecords, {0}).empty());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ask(kName).data())), "FP_LOCK");
  uint32_t word = 0;
  board_.flash().read(kSensorPage, &word, 4);
  EXPECT_EQ(word, 0xFFFFFFFFu);
}

// After a factory reset the lock has a new owner: a phone bonded before must pair again, within
// the window of the new owner's finger.
TEST_F(ProtocolB, FactoryResetForgetsBondedPhones) {
  EXPECT_EQ(ask(kReset), Bytes{0});
  EXPECT_TRUE(request(kEnroll, {1, 0}).empty());
  for (int i = 0; i < 4; i++) touch(4);
  ASSERT_EQ(ask(kBitmap), (Bytes{0, 0, 0x01, 0}));
  board_.ble_disconnect();
  board_.run_for(31.0);
  board_.ble_connect();
  board_.run_for(0.2);
  EXPECT_EQ(board_.central().pair(), sim::PairResult::Refused) << "the old bond went with the reset";
}

TEST_F(ProtocolB, ClearLinkGetsInsufficientEncryption) {
  sim::Central phone(board_, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
  board_.ble_disconnect();
  board_.run_for(0.2);
  phone.connect();
  ASSERT_TRUE(phone.wait_connected()) << phone.error();
  const auto unlock = phone::b::frames(kUnlock, {})[0];
  sim::att::Pdu answer;
  const size_t from = mark();
  ASSERT_TRUE(phone.write(0x0015, std::vector<uint8_t>(unlock.begin(), unlock.end()), &answer)) << phone.error();
  EXPECT_EQ(answer, (sim::att::Pdu{0x01, 0x12, 0x15, 0x00, 0x0F}));  // Insufficient Encryption
  EXPECT_TRUE(since(from, "motor unlock").empty());
  EXPECT_TRUE(notified(from).empty());
}

TEST_F(ProtocolB, PairingOnlyWithinThirtySecondsOfAnEnrolledFingerMatching) {
  EXPECT_TRUE(request(kEnroll, {1, 0}).empty());
  for (int i = 0; i < 4; i++) touch(4);
  ASSERT_EQ(ask(kBitmap), (Bytes{0, 0, 0x01, 0}));
  board_.ble_disconnect();
  board_.run_for(31.0);  // the enrolment's placements are no match

  sim::Central stranger(board_, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
  stranger.connect();
  ASSERT_TRUE(stranger.wait_connected());
  EXPECT_EQ(stranger.pair(), sim::PairResult::Refused);
  stranger.disconnect();
  board_.run_for(0.2);

  touch(8);  // a finger that is not enrolled opens nothing and allows nothing
  stranger.connect();
  ASSERT_TRUE(stranger.wait_connected());
  EXPECT_EQ(stranger.pair(), sim::PairResult::Refused);
  stranger.disconnect();
  board_.run_for(0.2);

  touch(4);  // the owner's finger opens the window
  board_.run_for(20.0);
  stranger.connect();
  ASSERT_TRUE(stranger.wait_connected());
  EXPECT_EQ(stranger.pair(), sim::PairResult::Encrypted);
  stranger.disconnect();
  board_.run_for(0.2);

  sim::Central late(board_, {0x77, 0x22, 0x33, 0x44, 0x55, 0x66});
  board_.run_for(11.0);
  late.connect();
  ASSERT_TRUE(late.wait_connected());
  EXPECT_EQ(late.pair(), sim::PairResult::Refused);
  late.disconnect();
  board_.run_for(0.2);

  // The bond of the board's own central still encrypts, after a restart too.
  restart();
  EXPECT_EQ(ask(kBitmap), (Bytes{0, 0, 0x01, 0}));
}

// The millisecond tick wraps 2^32 ms (49.7 days) after the match: the window must not open again.
TEST_F(ProtocolB, PairingWindowStaysShutWhenTheTickComesRoundAgain) {
  EXPECT_TRUE(request(kEnroll, {1, 0}).empty());
  for (int i = 0; i < 4; i++) touch(4);
  ASSERT_EQ(ask(kBitmap), (Bytes{0, 0, 0x01, 0}));
  board_.ble_disconnect();
  board_.run_for(31.0);
  touch(4);  // opens the window: 0.3 s on the key, 0.7 s after
  board_.run_for(4294967.296 + 5.0 - 1.0);

  sim::Central stranger(board_, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
  stranger.connect();
  ASSERT_TRUE(stranger.wait_connected());
  EXPECT_EQ(stranger.pair(), sim::PairResult::Refused);
}


}  // namespace
