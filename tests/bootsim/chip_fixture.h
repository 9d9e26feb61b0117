// A fresh chip driven frame by frame, without a line in between.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "boot_chip.h"
#include "test_key.h"

namespace bootsim_test {

// Gives tests a chip in the same process, with helpers that build a request, check the frame of
// the answer and split it into status and data. The other helpers go through send(), except
// give_key(), which changes memory directly. Failed frame checks are recorded as test failures,
// and the status is left for the caller to judge.
struct Reply {
  uint8_t status;  // the command code on success
  std::vector<uint8_t> data;
};

class ChipFixture : public ::testing::Test {
 protected:
  explicit ChipFixture(bootsim::ChipOptions options = {}) : chip(memory, options) {}

  Reply send(uint8_t code, uint8_t p1, uint8_t p2, uint16_t len, std::vector<uint8_t> payload = {}) {
    bootsim::Request r{code, p1, p2, len, std::move(payload)};
    std::vector<uint8_t> frame = chip.answer(r);
    EXPECT_GE(frame.size(), bootsim::kAnswerHeader);
    EXPECT_EQ(frame[0], bootsim::kAnswerStart);
    size_t len_field = size_t(frame[2]) << 8 | frame[3];
    size_t data = frame.size() - bootsim::kAnswerHeader;
    // The length field has 16 bits, so an answer with 65536 data bytes carries 0 there.
    EXPECT_EQ(len_field, data % 0x10000);
    return {frame[1], std::vector<uint8_t>(frame.begin() + bootsim::kAnswerHeader, frame.end())};
  }
  Reply send(uint8_t code, std::vector<uint8_t> payload) {
    uint16_t len = static_cast<uint16_t>(payload.size());
    return send(code, 0, 0, len, std::move(payload));
  }
  // Each shifted address is cut to its low byte when passed: 0x0801ABCD gives 0x08 and 0x01.
  Reply window(uint32_t address) { return send(bootsim::BL_SET_WINDOW, address >> 24, address >> 16, 4); }

  // The host's side of authentication as the library runs it: challenge, response, key block
  // for a blank chip, confirmation. Returns the confirmation's status.
  uint8_t authenticate(const TestKey& key) {
    Reply c = send(bootsim::BL_GET_CHALLENGE, 1, 0, 256);
    EXPECT_EQ(c.status, bootsim::BL_GET_CHALLENGE);
    EXPECT_EQ(send(bootsim::BL_SEND_RESPONSE, key.sign(c.data)).status, bootsim::BL_SEND_RESPONSE);
    Reply block = send(bootsim::BL_READ_KEY_BLOCK, 0, 0, 512);
    if (!bootsim::key_present(block.data)) {
      std::vector<uint8_t> fresh = block.data;
      // Modulus and marker are laid over the block just read, so its other bytes go back
      // unchanged.
      std::copy(key.modulus.begin(), key.modulus.end(), fresh.begin());
      std::copy(bootsim::kKeyMarker.begin(), bootsim::kKeyMarker.end(), fresh.begin() + bootsim::kKeyMarkerOffset);
      EXPECT_EQ(send(bootsim::BL_WRITE_KEY_BLOCK, fresh).status, bootsim::BL_WRITE_KEY_BLOCK);
    }
    return send(bootsim::BL_AUTH_CONFIRM, {}).status;
  }

  void give_key(const TestKey& key) {
    std::vector<uint8_t> block = key.key_block();
    std::copy(block.begin(), block.end(), memory.key_block().begin());
  }

  // Declared before chip, which is constructed with it and has to be destroyed first.
  bootsim::ChipMemory memory;
  bootsim::BootChip chip;
};

}  // namespace bootsim_test
