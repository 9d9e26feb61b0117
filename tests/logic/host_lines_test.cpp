// The host's serial line and a phone's BLE link side by side: where a request ends on the serial
// line (a pause inside a frame does not end it), and which line hears the answers of work a
// request started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_lock_fixture.h"

namespace {

using hostwire::Bytes;
using Replies = std::vector<std::string>;
using namespace hostcodes;

class HostLines : public HostLock {
 protected:
  // BYTES on the serial line with a pause of PAUSE seconds after the first AFTER of them.
  Replies send_with_pause(const Bytes& bytes, size_t after, double pause) {
    const size_t from = mark();
    const double byte_time = 10.0 / board_.uart_baud();
    board_.uart_receive(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(after)));
    board_.run_for(byte_time * static_cast<double>(after) + pause);
    board_.uart_receive(Bytes(bytes.begin() + static_cast<long>(after), bytes.end()));
    board_.run_for(0.5);
    return sent(from);
  }
};

const Bytes kHandshakeFrame = hostwire::frame(hostwire::kAnyDevice, hostwire::kCommand, {kHandshake});

struct PauseCase {
  const char* name;
  Bytes bytes;
  size_t after;
  double pause;
  Replies replies;
};

TEST_F(HostLines, APauseShorterThanTheGapDoesNotEndTheRequest) {
  const Replies ok = {ack({kHandshake, kOk})};
  const Bytes two = hostwire::cat(kHandshakeFrame, hostwire::frame(hostwire::kAnyDevice, hostwire::kCommand, {kIdNum}));
  const PauseCase cases[] = {
      {"2 ms after the frame head", kHandshakeFrame, 2, 0.002, ok},
      {"2 ms after the PID", kHandshakeFrame, 7, 0.002, ok},
      {"2 ms before the checksum", kHandshakeFrame, 10, 0.002, ok},
      {"18 ms after the length", kHandshakeFrame, 9, 0.018, ok},
      // Two requests with a pause between them are two requests, each answered.
      {"2 ms between two frames", two, kHandshakeFrame.size(), 0.002, {ack({kHandshake, kOk}), ack({kIdNum, kOk, 0, 0})}},
      // Without a pause they are one burst, of which only the first frame runs.
      {"two frames back to back", two, kHandshakeFrame.size(), 0.0, ok},
  };
  for (const PauseCase& c : cases) {
    EXPECT_EQ(send_with_pause(c.bytes, c.after, c.pause), c.replies) << c.name;
  }
}

TEST_F(HostLines, APauseLongerThanTheGapDropsThePartialFrameAndTheLineRecovers) {
  // The part before the pause is too short for a frame; the part after has no frame head.
  EXPECT_EQ(send_with_pause(kHandshakeFrame, 7, 0.030), Replies{ack({0x00, kFrameLengthErr})});
  EXPECT_EQ(request({kHandshake}), Replies{ack({kHandshake, kOk})});
}

}  // namespace
