// A lock booted on the simulated board with the stand-in matching library, for tests written as
// the host on its serial line (and a phone on BLE): requests, touches and the replies in the trace.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "board.h"
#include "host_wire.h"
#include "standin_engine.h"

// Command and status codes the tests speak, written out on the host side.
namespace hostcodes {
inline constexpr uint8_t kEnroll = 0x01, kSearch = 0x04, kConfigMatch = 0x25, kDeleteId = 0x0c, kEmpty = 0x0d, kSetSysPara = 0x0e, kDeleteMulti = 0x1c,
                  kIdNum = 0x1d, kIdList = 0x1f, kHandshake = 0x23, kConfigEnroll = 0x24;
inline constexpr uint8_t kOk = 0x00, kNotSearched = 0x09, kTimeout = 0x26, kEnrollErr = 0x1e, kDelTempErr = 0x10, kIdAlreadyExist = 0x24, kNoError = 0x25, kResponse = 0x33,
                  kIdInexist = 0x3c, kFrameLengthErr = 0x3d;
}  // namespace hostcodes

class HostLock : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::engine_flash_standin(board_);
    std::string error;
    ASSERT_TRUE(board_.power_on(&error)) << error;
    board_.run_for(2.0);
  }

  size_t mark() { return board_.trace().lines().size(); }
  bool seen_since(size_t from, const std::string& pattern) {
    const std::regex re(pattern);
    const auto& lines = board_.trace().lines();
    return std::any_of(lines.begin() + static_cast<long>(from), lines.end(),
                       [&](const std::string& l) { return std::regex_search(l, re); });
  }
  using Replies = std::vector<std::string>;
  static std::string ack(const hostwire::Bytes& payload) { return hostwire::ack_hex(hostwire::kDefaultAddress, payload); }

  Replies sent(size_t from, const std::string& kind = "uart-tx") {
    return hostwire::sent_since(board_.trace().lines(), from, kind);
  }
  Replies request(const hostwire::Bytes& payload, double seconds = 0.5) {
    const size_t from = mark();
    board_.uart_receive(hostwire::frame(hostwire::kAnyDevice, hostwire::kCommand, payload));
    board_.run_for(seconds);
    return sent(from);
  }
  // Finger 7 enrolled as id 5 by the host, in one placement.
  void enrol_id5() {
    using namespace hostcodes;
    ASSERT_EQ(request({kConfigEnroll, 0, 5, 1, 0}), Replies{ack({kConfigEnroll, kResponse})});
    ASSERT_EQ(touch(7), Replies{ack({kConfigEnroll, kOk})});
  }
  Replies touch(int finger) {
    const size_t from = mark();
    board_.press(finger);
    board_.run_for(0.3);
    board_.lift();
    board_.run_for(0.7);
    return sent(from);
  }

  sim::Board board_{[] {
    sim::BoardOptions o;
    o.firmware = LOCKFIRM_IMAGE;
    return o;
  }()};
};

