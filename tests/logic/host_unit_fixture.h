// A module-level rig for the host protocol: the test thread is the CPU of a simulated board with
// the stand-in matching library; frames go straight into the protocol's entries and the replies
// are read back from the trace.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "host_wire.h"

class HostUnit : public ::testing::Test {
 protected:
  void SetUp() override;

  size_t mark() { return board_.trace().lines().size(); }
  std::vector<std::string> sent(size_t from, const std::string& kind = "uart-tx") {
    return hostwire::sent_since(board_.trace().lines(), from, kind);
  }
  std::vector<std::string> logs(size_t from, const std::string& needle);
  // One delimited frame through qvFsmTask_v2; the frames sent in reply.
  std::vector<std::string> burst(const hostwire::Bytes& bytes);
  std::vector<std::string> command(const hostwire::Bytes& payload, uint32_t address = hostwire::kAnyDevice) {
    return burst(hostwire::frame(address, hostwire::kCommand, payload));
  }
  // Bytes one at a time into the byte-stream parser; the frame length it returned last.
  uint32_t stream(const hostwire::Bytes& bytes, uint8_t err_flag);

  sim::Board board_{sim::BoardOptions{}};
};
