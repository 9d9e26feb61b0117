// The boot loader's commands, frame by frame.
#include <gtest/gtest.h>

#include <cstring>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include "chip_fixture.h"

using namespace bootsim;
using bootsim_test::ChipFixture;
using bootsim_test::Reply;
using bootsim_test::test_key;

namespace {

// Drives the simulated boot chip one command frame at a time and checks the status, the answer
// data and the chip's memory afterwards. BootChipTest starts from a blank, unauthenticated chip,
// while AuthenticatedChipTest runs the handshake in its set-up so that its tests can go straight
// to erase, program, read and hash. Erase, program, read and write address memory as the window's
// upper 16 bits plus a 16-bit offset from the two parameter bytes, so a window command has to come
// first; a hash start carries its full address instead. Several tests also reach into memory
// directly, to prepare content or to see what a command really changed.
std::vector<uint8_t> bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// Start and length go out as big-endian 32-bit numbers, followed by the mode byte, which makes the
// 9 bytes the command expects.
std::vector<uint8_t> hash_start_payload(uint32_t start, uint32_t length, uint8_t mode = 0) {
  return {uint8_t(start >> 24), uint8_t(start >> 16), uint8_t(start >> 8), uint8_t(start),
          uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length), mode};
}

class BootChipTest : public ChipFixture {};

TEST_F(BootChipTest, MemoryAndExecutionNeedAuthentication) {
  // The window is accepted before authentication. Pointing it at flash and giving the cases
  // plausible lengths leaves the missing authentication as the reason for a refusal.
  window(kFlashBase);
  struct Case {
    uint8_t code;
    uint16_t len;
    std::vector<uint8_t> payload;
  };
  const Case cases[] = {
      {BL_ERASE, 0, {}},
      {BL_PROGRAM, 4, {0, 0, 0, 0}},
      {BL_WRITE, 4, {0, 0, 0, 0}},
      {BL_READ, 16, {}},
      {BL_HASH_START, 9, hash_start_payload(kFlashBase, 16)},
      {BL_HASH_READ, 32, {}},
      {BL_EXECUTE, 0, {}},
  };
  for (const Case& c : cases) {
    Reply r = send(c.code, 0, 0, c.len, c.payload);
    EXPECT_EQ(r.status, BL_STATUS_DENIED) << "command 0x" << std::hex << int(c.code);
    EXPECT_TRUE(r.data.empty());
  }
  // The status alone would not show a command that was refused but still carried out, for example
  // the program frame's zeros landing in flash. ASSERT stops at the first wrong byte instead of
  // reporting one failure per byte.
  for (uint8_t b : memory.flash()) ASSERT_EQ(b, kErased);
}

TEST_F(BootChipTest, InfoWindowAndBaud) {
  Reply info = send(BL_GET_INFO, 0, 0, 36);
  EXPECT_EQ(info.status, BL_GET_INFO);
  ASSERT_EQ(info.data.size(), 36u);
  EXPECT_EQ(std::memcmp(info.data.data(), "VXM3310S", 8), 0);
  EXPECT_EQ(send(BL_GET_INFO, 0, 0, 35).status, BL_STATUS_BAD_LENGTH);

  // The frame carries just the upper half of the address, so 0x0801ABCD selects 0x08010000. The
  // answer returns that base in little-endian order, unlike the big-endian numbers in a hash
  // start.
  Reply w = window(0x0801ABCDu);
  EXPECT_EQ(w.status, BL_SET_WINDOW);
  EXPECT_EQ(w.data, (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x08}));
  EXPECT_EQ(chip.window(), 0x08010000u);

  // 115200 bit/s: divisor 10 + 54/64
  EXPECT_EQ(chip.line_rate(), 0u);
  EXPECT_EQ(send(BL_SET_BAUD, {0x00, 0x0A, 0x36}).status, BL_SET_BAUD);
  EXPECT_NEAR(chip.line_rate(), 115200.0, 115200 * 0.01);
  // The divisor is 130 + 13/64, about 130.2. That is 12 times the 10.84 above, just as 115200 is
  // 12 times 9600.
  EXPECT_EQ(send(BL_SET_BAUD, {0x00, 0x82, 0x0D}).status, BL_SET_BAUD);
  EXPECT_NEAR(chip.line_rate(), 9600.0, 9600 * 0.01);
  EXPECT_EQ(send(BL_SET_BAUD, {0x00, 0x00, 0x00}).status, BL_STATUS_BAD_PARAMETER);
  EXPECT_EQ(send(BL_SET_BAUD, {0x00, 0x0A}).status, BL_STATUS_BAD_LENGTH);

  Reply cfg = send(BL_CONFIGURE, {0x12, 0x34});
  EXPECT_EQ(cfg.status, BL_CONFIGURE);
  EXPECT_EQ(cfg.data.size(), 2u);
  EXPECT_EQ(send(0x7E, {}).status, BL_STATUS_UNKNOWN_COMMAND);
}

TEST_F(BootChipTest, BlankChipTakesKeyBlockOnceResponseChecks) {
  const auto& key = test_key(0);
  Reply c = send(BL_GET_CHALLENGE, 1, 0, 256);
  ASSERT_EQ(c.data.size(), 256u);

  // This runs a whole handshake of its own with a new challenge. On a blank chip the response
  // arrives before the key block that can check it, so the verdict comes with the confirmation.
  EXPECT_EQ(authenticate(key), BL_AUTH_CONFIRM);
  EXPECT_TRUE(chip.authenticated());
  auto block = memory.key_block();
  EXPECT_TRUE(std::equal(key.modulus.begin(), key.modulus.end(), block.begin()));
  EXPECT_TRUE(key_present(block));
  window(kFlashBase);
  EXPECT_EQ(send(BL_ERASE, 0, 0, 0).status, BL_ERASE);
}

TEST_F(BootChipTest, BlankChipKeepsNoBlockWhenResponseFails) {
  const auto& key = test_key(0);
  const auto& other = test_key(1);
  Reply c = send(BL_GET_CHALLENGE, 1, 0, 256);
  // The response is signed with key 1 but the block carries key 0. The chip takes both frames and
  // finds the mismatch at the confirmation, and the block must not reach the stored key area.
  send(BL_SEND_RESPONSE, other.sign(c.data));
  EXPECT_EQ(send(BL_WRITE_KEY_BLOCK, key.key_block()).status, BL_WRITE_KEY_BLOCK);
  EXPECT_EQ(send(BL_AUTH_CONFIRM, {}).status, BL_STATUS_DENIED);
  EXPECT_FALSE(chip.authenticated());
  EXPECT_FALSE(key_present(memory.key_block()));
  // Confirming without any block or response fails too.
  EXPECT_EQ(send(BL_AUTH_CONFIRM, {}).status, BL_STATUS_DENIED);
}

TEST_F(BootChipTest, KeyedChipChecksWithItsModulus) {
  const auto& key = test_key(0);
  // The block goes straight into memory before the challenge is requested, so the chip already has
  // a modulus to stay below.
  give_key(key);
  Reply c = send(BL_GET_CHALLENGE, 1, 0, 256);
  // The challenge is below the stored modulus and below every 2048-bit one.
  EXPECT_LT(c.data[0], 0x80);
  // Both are read as 256-byte big-endian numbers. An RSA input has to be smaller than the modulus,
  // or the signature would not recover the same value.
  BIGNUM* cn = BN_bin2bn(c.data.data(), 256, nullptr);
  BIGNUM* nn = BN_bin2bn(key.modulus.data(), 256, nullptr);
  EXPECT_LT(BN_cmp(cn, nn), 0);
  BN_free(cn);
  BN_free(nn);

  // The chip reports a key block as present, so authenticate() skips the block write and key 1's
  // signature is checked against key 0's modulus.
  EXPECT_EQ(authenticate(test_key(1)), BL_STATUS_DENIED);
  window(kFlashBase);
  EXPECT_EQ(send(BL_PROGRAM, {0, 0, 0, 0}).status, BL_STATUS_DENIED);
  EXPECT_EQ(memory.flash()[0], kErased);

  EXPECT_EQ(authenticate(key), BL_AUTH_CONFIRM);
  // A keyed chip is not rewritten by a mere block write, not even after authentication.
  EXPECT_EQ(send(BL_WRITE_KEY_BLOCK, test_key(1).key_block()).status, BL_STATUS_DENIED);
  EXPECT_TRUE(std::equal(key.modulus.begin(), key.modulus.end(), memory.key_block().begin()));
  // Authenticating again on the same port starts over with a fresh challenge.
  EXPECT_EQ(authenticate(key), BL_AUTH_CONFIRM);

  chip.end_session();
  EXPECT_FALSE(chip.authenticated());
  EXPECT_EQ(send(BL_ERASE, 0, 0, 0).status, BL_STATUS_DENIED);
}

TEST_F(BootChipTest, KeyReplacementNeedsResponseWithNewKey) {
  const auto& current = test_key(0);
  const auto& next = test_key(1);
  give_key(current);
  Reply c = send(BL_GET_CHALLENGE, 1, 0, 256);
  send(BL_SEND_RESPONSE, current.sign(c.data));
  ASSERT_EQ(send(BL_AUTH_CONFIRM, {}).status, BL_AUTH_CONFIRM);
  // A second response signed with a key other than the new block's is refused.
  send(BL_SEND_RESPONSE, current.sign(c.data));
  EXPECT_EQ(send(BL_WRITE_KEY_BLOCK, next.key_block()).status, BL_STATUS_DENIED);
  // The response answers the same challenge as before, so no new one is requested. It has to
  // precede the block write, because the write is where the response is checked against the
  // modulus in the new block.
  send(BL_SEND_RESPONSE, next.sign(c.data));
  EXPECT_EQ(send(BL_WRITE_KEY_BLOCK, next.key_block()).status, BL_WRITE_KEY_BLOCK);
  EXPECT_EQ(send(BL_KEY_FINISH, {}).status, BL_KEY_FINISH);
  EXPECT_TRUE(std::equal(next.modulus.begin(), next.modulus.end(), memory.key_block().begin()));
}

class AuthenticatedChipTest : public ChipFixture {
 protected:
  // The chip is blank here, so this handshake also stores key 0. A failed ASSERT in SetUp keeps
  // the test body from running.
  void SetUp() override { ASSERT_EQ(authenticate(test_key(0)), BL_AUTH_CONFIRM); }
};

TEST_F(AuthenticatedChipTest, ProgramClearsBitsEraseSetsThem) {
  window(0x08010000u);
  EXPECT_EQ(send(BL_PROGRAM, 0x02, 0x00, 4, {0x0F, 0xF0, 0x55, 0xAA}).status, BL_PROGRAM);
  // Programming can only turn ones into zeros, so the result is the AND of both writes: 0xF0 &
  // 0x0F gives 0x00 and 0xAA & 0x0F gives 0x0A.
  EXPECT_EQ(send(BL_PROGRAM, 0x02, 0x00, 4, {0xFF, 0x0F, 0xFF, 0x0F}).status, BL_PROGRAM);
  // The pointer looks into the chip's live memory, so the same cell shows the erase further down
  // without being located again.
  const uint8_t* cell = memory.locate(0x08010200u, 4);
  EXPECT_EQ(std::vector<uint8_t>(cell, cell + 4), (std::vector<uint8_t>{0x0F, 0x00, 0x55, 0x0A}));
  // Erase takes the whole page the address falls in, and only that page.
  memory.store(0x080101FCu, std::vector<uint8_t>{0, 0, 0, 0});
  // 0x08010210 lies inside a page that starts at 0x08010200. The word just below that boundary, at
  // 0x080101FC, must keep its zero.
  EXPECT_EQ(send(BL_ERASE, 0x02, 0x10, 0).status, BL_ERASE);
  EXPECT_EQ(cell[0], kErased);
  EXPECT_EQ(*memory.locate(0x080101FCu, 1), 0);
  window(kRamBase);
  EXPECT_EQ(send(BL_ERASE, 0, 0, 0).status, BL_STATUS_BAD_ADDRESS);
}

TEST_F(AuthenticatedChipTest, FrameLengths) {
  window(kFlashBase);
  // The last program frame of a piece announces its length rounded up to whole words.
  EXPECT_EQ(send(BL_PROGRAM, 0, 0x80, 8, {1, 2, 3, 4, 5}).status, BL_PROGRAM);
  // Five bytes from offset 0x80 end at 0x84. The three bytes that round the length up to 8 are not
  // programmed, so 0x85 stays erased.
  EXPECT_EQ(memory.flash()[0x84], 5);
  EXPECT_EQ(memory.flash()[0x85], kErased);
  // Anything shorter than that, or a write missing bytes, is a length error.
  EXPECT_EQ(send(BL_PROGRAM, 0, 0, 8, {1, 2, 3, 4}).status, BL_STATUS_BAD_LENGTH);
  EXPECT_EQ(send(BL_WRITE, 0, 0, 8, {1, 2, 3, 4, 5}).status, BL_STATUS_BAD_LENGTH);
  EXPECT_EQ(send(BL_WRITE, 0, 0, 5, {1, 2, 3, 4, 5}).status, BL_WRITE);
  EXPECT_EQ(send(BL_ERASE, 0, 0, 1, {0}).status, BL_STATUS_BAD_LENGTH);
}

TEST_F(AuthenticatedChipTest, ReadWriteThroughWindow) {
  // The values run from 0x40 to 0xBF without repeating, so shifted or swapped data would show in
  // the comparison.
  auto data = bytes(128, 0x40);
  window(0x20000000u);
  EXPECT_EQ(send(BL_WRITE, 0x20, 0x00, 128, data).status, BL_WRITE);
  window(0x08000000u);
  // The same offset 0x2000 seen through the flash window is still erased, which shows that the
  // write followed the window into RAM.
  EXPECT_EQ(send(BL_READ, 0x20, 0x00, 128).data, std::vector<uint8_t>(128, kErased));
  window(0x20000000u);
  Reply r = send(BL_READ, 0x20, 0x00, 128);
  EXPECT_EQ(r.status, BL_READ);
  EXPECT_EQ(r.data, data);
  // LEN 0 fetches 65536 bytes, answered with LEN 0.
  Reply whole = send(BL_READ, 0, 0, 0);
  EXPECT_EQ(whole.data.size(), 0x10000u);
  // Past the end of RAM or outside any memory.
  window(kRamBase + kRamSize - 0x10000u);
  // The window covers the last 64 KiB of RAM. Offset 0xFFE0 plus 32 ends exactly at its end and is
  // allowed; 0xFFF0 plus 32 runs 16 bytes over and is refused.
  EXPECT_EQ(send(BL_READ, 0xFF, 0xE0, 32).status, BL_READ);
  EXPECT_EQ(send(BL_READ, 0xFF, 0xF0, 32).status, BL_STATUS_BAD_ADDRESS);
  window(0x30000000u);
  EXPECT_EQ(send(BL_READ, 0, 0, 4).status, BL_STATUS_BAD_ADDRESS);
  EXPECT_EQ(send(BL_WRITE, 0, 0, 4, {1, 2, 3, 4}).status, BL_STATUS_BAD_ADDRESS);
}

TEST_F(AuthenticatedChipTest, Sm3OverRange) {
  EXPECT_EQ(send(BL_HASH_READ, 0, 0, 32).status, BL_STATUS_BAD_PARAMETER);  // nothing hashed yet
  window(kRamBase);
  send(BL_WRITE, 0x01, 0x00, 3, {'a', 'b', 'c'});
  EXPECT_EQ(send(BL_HASH_START, hash_start_payload(0x20000100u, 3)).status, BL_HASH_START);
  Reply d = send(BL_HASH_READ, 0, 0, 32);
  // GB/T 32905 example: SM3("abc")
  const std::vector<uint8_t> abc{0x66, 0xc7, 0xf0, 0xf4, 0x62, 0xee, 0xed, 0xd9, 0xd1, 0xf2, 0xd4,
                                 0x6b, 0xdc, 0x10, 0xe4, 0xe2, 0x41, 0x67, 0xc4, 0x87, 0x5c, 0xf2,
                                 0xf7, 0xa2, 0x29, 0x7d, 0xa0, 0x2b, 0x8f, 0x4b, 0xa8, 0xe0};
  EXPECT_EQ(d.status, BL_HASH_READ);
  EXPECT_EQ(d.data, abc);

  // A range across a window boundary needs no window command; one changed byte shows.
  auto image = bytes(0x300, 7);
  memory.store(0x0800FF00u, image);
  send(BL_HASH_START, hash_start_payload(0x0800FF00u, 0x300));
  Reply before = send(BL_HASH_READ, 0, 0, 32);
  // This is the last byte of the range, 0x0800FF00 + 0x2FF. It held 7 + 0x2FF cut to 8 bits, which
  // is 0x06, so storing 0 does change it.
  memory.store(0x080101FFu, std::vector<uint8_t>{0});
  send(BL_HASH_START, hash_start_payload(0x0800FF00u, 0x300));
  EXPECT_NE(send(BL_HASH_READ, 0, 0, 32).data, before.data);

  // The end of the range counts as well as its start: 0x200 bytes from here would reach
  // 0x08100100.
  EXPECT_EQ(send(BL_HASH_START, hash_start_payload(0x080FFF00u, 0x200)).status, BL_STATUS_BAD_ADDRESS);
  EXPECT_EQ(send(BL_HASH_START, hash_start_payload(kFlashBase, 4, 1)).status, BL_STATUS_BAD_PARAMETER);
  EXPECT_EQ(send(BL_HASH_READ, 0, 0, 32).status, BL_STATUS_BAD_PARAMETER);  // failed start forgets
}

TEST_F(BootChipTest, HeaderBlockMustCarryItsDigest) {
  std::vector<uint8_t> block(512, 0xFF);
  block[0] = 0x11;
  // The digest field at bytes 320 to 351 is zero while the whole block is hashed, and the result
  // is then put in its place. Hashing with other content there gives a digest the chip refuses.
  std::fill_n(block.begin() + 320, 32, 0);
  unsigned int n = 0;
  std::vector<uint8_t> d(32);
  EVP_Digest(block.data(), block.size(), d.data(), &n, EVP_sha256(), nullptr);
  std::copy(d.begin(), d.end(), block.begin() + 320);
  auto bad = block;
  bad[1] ^= 1;
  // One flipped bit outside the digest field is enough for a refusal, and the refused block must
  // not be kept. Neither header write needs authentication.
  EXPECT_EQ(send(BL_WRITE_HEADER, bad).status, BL_STATUS_BAD_PARAMETER);
  EXPECT_FALSE(chip.header().has_value());
  EXPECT_EQ(send(BL_WRITE_HEADER, block).status, BL_WRITE_HEADER);
  ASSERT_TRUE(chip.header().has_value());
  EXPECT_TRUE(std::equal(block.begin(), block.end(), chip.header()->begin()));
}

}  // namespace
