// The host protocol on the booted lock: enrolment armed by the host and carried out by touches,
// deletion and listing of what was enrolled, the baud-rate switch after its reply, BLE replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "host_lock_fixture.h"
#include "standin_lib.h"

namespace {

using hostwire::Bytes;
using hostwire::kDefaultAddress;
using Replies = std::vector<std::string>;
using namespace hostcodes;

TEST_F(HostLock, HostEnrolmentReportsEveryPlacementAndListsTheResult) {
  EXPECT_EQ(request({kEnroll, 0, 3}), Replies{ack({kEnroll, kResponse})});
  const Replies progress = {ack({kEnroll, kNoError})};
  EXPECT_EQ(touch(7), progress);
  EXPECT_EQ(touch(7), progress);
  EXPECT_EQ(touch(7), progress);
  EXPECT_EQ(touch(7), Replies{ack({kEnroll, kOk})});
  EXPECT_EQ(request({kEnroll, 0, 3}), (Replies{ack({kEnroll, kResponse}), ack({kEnroll, kIdAlreadyExist})}));

  // Two placements, no time limit: it lasts while the board stays awake (here on USB power).
  board_.set_usb(true);
  EXPECT_EQ(request({kConfigEnroll, 0, 12, 2, 0}), Replies{ack({kConfigEnroll, kResponse})});
  board_.run_for(35.0);
  EXPECT_EQ(touch(8), Replies{ack({kConfigEnroll, kNoError})}) << "still armed after 35 s";
  board_.set_usb(false);
  EXPECT_EQ(touch(8), Replies{ack({kConfigEnroll, kOk})});

  EXPECT_EQ(request({kIdNum}), Replies{ack({kIdNum, kOk, 0, 2})});
  Bytes page0(32, 0);
  page0[0] = 0x08;  // id 3
  page0[1] = 0x10;  // id 12
  EXPECT_EQ(request({kIdList, 0}), Replies{ack(hostwire::cat({kIdList, kOk}, page0))});

  EXPECT_EQ(request({kDeleteId, 0, 3}), Replies{ack({kDeleteId, kOk})});
  EXPECT_EQ(request({kDeleteId, 0, 3}), Replies{ack({kDeleteId, kIdInexist})});
  EXPECT_EQ(request({kDeleteMulti, 0, 10, 0, 6}), Replies{ack({kDeleteMulti, kDelTempErr})}) << "10 + 6 > 15";
  EXPECT_EQ(request({kIdNum}), Replies{ack({kIdNum, kOk, 0, 1})}) << "nothing removed";
  EXPECT_EQ(request({kDeleteMulti, 0, 10, 0, 5}), Replies{ack({kDeleteMulti, kOk})});
  EXPECT_EQ(request({kIdNum}), Replies{ack({kIdNum, kOk, 0, 0})});
  EXPECT_EQ(request({kEmpty}), Replies{ack({kEmpty, kOk})});
}

TEST_F(HostLock, EnrolmentTimeLimitOfSixtyOneSecondsIsThirtyAndItsEndIsReported) {
  EXPECT_EQ(request({kConfigEnroll, 0, 4, 2, 61}), Replies{ack({kConfigEnroll, kResponse})});
  size_t from = mark();
  board_.run_for(29.5);
  EXPECT_EQ(sent(from), Replies{});
  board_.run_for(2.0);
  EXPECT_EQ(sent(from), Replies{ack({kConfigEnroll, kTimeout})}) << "the host hears the lock stop it";
  EXPECT_EQ(touch(7), Replies{}) << "the enrolment has been stopped";
  EXPECT_EQ(request({kIdNum}), Replies{ack({kIdNum, kOk, 0, 0})});
}

TEST_F(HostLock, StoppedAndRejectedHostEnrolmentsAreReported) {
  // A placement from another finger is rejected and ends the enrolment.
  EXPECT_EQ(request({kEnroll, 0, 2}), Replies{ack({kEnroll, kResponse})});
  EXPECT_EQ(touch(7), Replies{ack({kEnroll, kNoError})});
  EXPECT_EQ(touch(8), Replies{ack({kEnroll, kEnrollErr})});
  EXPECT_EQ(touch(7), Replies{}) << "ended";
}

// The host's search: the next touch is matched and answered [code, status, id, score]; the time
// limit answers PS_TIMEOUT when asked to; every end leaves touches opening the lock again.
struct SearchCase {
  const char* name;
  Bytes request;
  int finger;      // the touch after the request, or 0 for none
  double wait;     // seconds before the touch (or of waiting, without one)
  Bytes final;     // the final reply's payload, empty for none
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class HostSearch : public HostLock, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(HostSearch, AnswersOnceAndTouchesWorkAgain) {
  const SearchCase c = GetParam();
  enrol_id5();

  const Replies armed = request(c.request);
  const Bytes response = c.request[0] == kSearch ? Bytes{kSearch, kResponse, 0, 0} : Bytes{kConfigMatch, kResponse, 0, 0, 0, 0};
  ASSERT_EQ(armed, Replies{ack(response)});
  size_t from = mark();
  board_.run_for(c.wait);
  Replies got = sent(from);
  if (c.finger) {
    const size_t touched = mark();
    const Replies t = touch(c.finger);
    got.insert(got.end(), t.begin(), t.end());
    EXPECT_FALSE(seen_since(touched, "motor unlock")) << "the host decides what a match opens";
  }
  board_.run_for(1.5);
  EXPECT_EQ(sent(from), c.final.empty() ? Replies{} : Replies{ack(c.final)}) << c.name;

  from = mark();
  EXPECT_EQ(touch(7), Replies{}) << "no second answer";
  EXPECT_TRUE(seen_since(from, "match ok id = 5")) << "back in the idle state";
  EXPECT_TRUE(seen_since(from, "motor unlock"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostSearch,
    ::testing::Values(SearchCase{"match", {kSearch}, 7, 1.0, {kSearch, kOk, 0, 5, 0, 0}},
                      SearchCase{"no match", {kSearch}, 8, 1.0, {kSearch, kNotSearched, 0xff, 0xff, 0, 0}},
                      SearchCase{"default limit 30 s", {kSearch}, 0, 30.0, {kSearch, kTimeout, 0xff, 0xff, 0, 0}},
                      SearchCase{"config match", {kConfigMatch, 0, 0, 0, 0, 20, 1}, 7, 15.0,
                                 {kConfigMatch, kOk, 0, 5, 0, 0}},
                      SearchCase{"config limit 5 s", {kConfigMatch, 0, 0, 0, 0, 5, 1}, 0, 5.0,
                                 {kConfigMatch, kTimeout, 0xff, 0xff, 0, 0}},
                      SearchCase{"limit 60 s outlasts the serial wake lock", {kConfigMatch, 0, 0, 0, 0, 60, 1}, 0, 60.0,
                                 {kConfigMatch, kTimeout, 0xff, 0xff, 0, 0}},
                      SearchCase{"limit 61 s is 30 s", {kConfigMatch, 0, 0, 0, 0, 61, 1}, 0, 30.0,
                                 {kConfigMatch, kTimeout, 0xff, 0xff, 0, 0}},
                      SearchCase{"no time-out info", {kConfigMatch, 0, 0, 0, 0, 5, 0}, 0, 5.0, {}}),
    [](const auto& test) {
      std::string n = test.param.name;
      std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
      return n;
    });

TEST_F(HostLock, SearchTouchWithoutAnImageKeepsWaiting) {
  enrol_id5();
  ASSERT_EQ(request({kSearch}), Replies{ack({kSearch, kResponse, 0, 0})});
  EXPECT_EQ(touch(sim::kEngineBadImageFirst), Replies{});
  EXPECT_EQ(touch(7), Replies{ack({kSearch, kOk, 0, 5, 0, 0})});
}

TEST_F(HostLock, SearchWithoutTimeLimitWaitsThroughSleep) {
  enrol_id5();
  ASSERT_EQ(request({kConfigMatch, 0, 0, 0, 0, 0, 1}),
            Replies{ack({kConfigMatch, kResponse, 0, 0, 0, 0})});
  const size_t from = mark();
  board_.run_for(90.0);
  EXPECT_TRUE(seen_since(from, "will sleep")) << "no limit keeps nothing awake";
  EXPECT_EQ(touch(7), Replies{ack({kConfigMatch, kOk, 0, 5, 0, 0})});
}

TEST_F(HostLock, SetSysParaAnswersAtTheOldRateAndThenSwitches) {
  // Every byte on the line with the rate it went at.
  std::vector<std::pair<uint8_t, uint32_t>> line;
  board_.on_uart_tx([&](uint8_t b) { line.emplace_back(b, board_.uart_baud()); });
  const uint32_t old_rate = board_.uart_baud();
  ASSERT_NEAR(old_rate, 57600, 600);  // the divider gives the nearest rate it can
  EXPECT_EQ(request({kSetSysPara, 0x04, 12}), Replies{ack({kSetSysPara, kOk})});
  EXPECT_NEAR(board_.uart_baud(), 115200, 1200);

  const Bytes reply = hostwire::frame(kDefaultAddress, hostwire::kAck, {kSetSysPara, kOk});
  auto at = std::search(line.begin(), line.end(), reply.begin(), reply.end(),
                        [](const std::pair<uint8_t, uint32_t>& sent, uint8_t want) { return sent.first == want; });
  ASSERT_NE(at, line.end());
  for (size_t i = 0; i < reply.size(); i++) EXPECT_EQ(at[i].second, old_rate) << "reply byte " << i;

  EXPECT_EQ(request({kHandshake}), Replies{ack({kHandshake, kOk})}) << "served at the new rate";
  board_.power_cycle();
  ASSERT_TRUE(board_.power_on());
  board_.run_for(2.0);
  EXPECT_NEAR(board_.uart_baud(), 115200, 1200) << "the stored rate is in force after a restart";
  EXPECT_EQ(request({kHandshake}), Replies{ack({kHandshake, kOk})});
}

// 256 bytes back to back fill the receive ring exactly: the burst is delivered (the frame at its
// start answered), not counted as empty.
TEST_F(HostLock, ABurstFillingTheWholeRingIsDelivered) {
  Bytes burst = hostwire::frame(hostwire::kAnyDevice, hostwire::kCommand, {kHandshake});
  burst.resize(256, 0x00);
  const size_t from = mark();
  board_.uart_receive(burst);
  board_.run_for(0.5);
  EXPECT_EQ(sent(from), Replies{ack({kHandshake, kOk})});
}

TEST_F(HostLock, BleRequestsAreAnsweredAsNotifications) {
  board_.ble_connect();
  board_.run_for(0.5);
  size_t from = mark();
  board_.ble_write(hostwire::frame(0, hostwire::kCommand, {kHandshake}));
  board_.run_for(0.5);
  EXPECT_EQ(sent(from, "ble-notify"), Replies{ack({kHandshake, kOk})});
  EXPECT_TRUE(sent(from).empty());
}

}  // namespace
