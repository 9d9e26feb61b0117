// A lock booted on the simulated board with the stand-in matching library, for tests written as
// the host on its serial line (and a phone on BLE): requests, touches and the replies in the trace.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_wire.h"
#include "lock_fixture.h"

// Command and status codes the tests speak, written out on the host side.
namespace hostcodes {
inline constexpr uint8_t kEnroll = 0x01, kSearch = 0x04, kConfigMatch = 0x25, kDeleteId = 0x0c, kEmpty = 0x0d, kSetSysPara = 0x0e, kDeleteMulti = 0x1c,
                  kIdNum = 0x1d, kIdList = 0x1f, kHandshake = 0x23, kConfigEnroll = 0x24;
inline constexpr uint8_t kOk = 0x00, kNotSearched = 0x09, kTimeout = 0x26, kEnrollErr = 0x1e, kDelTempErr = 0x10, kIdAlreadyExist = 0x24, kNoError = 0x25, kResponse = 0x33,
                  kIdInexist = 0x3c, kFrameLengthErr = 0x3d;
}  // namespace hostcodes

class HostLock : public LockBoard {
 protected:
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
  // A touch of FINGER and the host's frames it brought.
  Replies touch(int finger) {
    const size_t from = mark();
    LockBoard::touch(finger);
    return sent(from);
  }
};

