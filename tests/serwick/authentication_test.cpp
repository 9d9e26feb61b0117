// Authentication and key replacement through the table, against a scripted peer that hands out
// a challenge and a key block and records what comes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "scripted_peer.h"
#include "fun_table.h"
#include "serwick.h"
#include "test_keys.h"

using serwick_test::bytes;
using serwick_test::frame;
using serwick_test::reply;
using serwick_test::rsa_public;
using serwick_test::scripted_peer;
using serwick_test::table;
using serwick_test::test_key;

namespace {

// Sits at offset 500 of the 512-byte key block. The fixture's default block holds F4 F5 F6 F7
// there (offset 500 is 0x1F4, cut to one byte), so a chip counts as blank until give_chip_key
// writes these bytes.
const bytes marker{0x18, 0x7D, 0x24, 0xB0};

// The tests pass its address as the user pointer of UART_KEY_CALLBACKS, so it must outlive the
// UART_DownloadKey call. Texts are copied into strings and stay valid after the callback returns.
struct recorded {
  std::vector<std::string> messages;
  std::vector<int> progress;
};
void SERWICK_CALL on_message(void* user, const char* text) { static_cast<recorded*>(user)->messages.push_back(text); }
void SERWICK_CALL on_progress(void* user, int32_t percent) { static_cast<recorded*>(user)->progress.push_back(percent); }

class Authentication : public ::testing::Test {
 protected:
  void SetUp() override {
    // A setting inherited from the shell or left by an earlier test would supply a key where a
    // test expects none.
    unsetenv("SERWICK_DEFAULT_KEY");
    for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(i * 31 + 7);
    challenge[0] = 0x3C;  // below any 2048-bit modulus
    for (size_t i = 0; i < key_block.size(); ++i) key_block[i] = static_cast<uint8_t>(i);
    // The answer reads challenge and key_block when a request arrives, so a test can still change
    // them after SetUp. Codes other than these two get the peer's standard answer.
    peer.set_answer([this](const frame& f) {
      if (f.code == 0x19) return reply(0x19, challenge);
      if (f.code == 0x1A) return reply(0x1A, key_block);
      return peer.standard_answer(f);
    });
    peer.start();
    UART_PORT_CONFIG c{};
    c.port_name = peer.port().c_str();
    c.baud_rate = 115200;
    c.stop_bits = 1;
    c.data_bits = 8;
    ASSERT_EQ(table().UART_Open(&c, &handle), 0u);
  }
  void TearDown() override {
    table().UART_Close(handle);
    unsetenv("SERWICK_DEFAULT_KEY");
  }

  // Makes the peer's chip hold modulus n, which must be 256 bytes. Offsets 256 to 499 and 504 to
  // 511 keep the counting pattern, so a test can tell whether they survive a rewrite.
  void give_chip_key(const bytes& n) {
    std::copy(n.begin(), n.end(), key_block.begin());
    std::copy(marker.begin(), marker.end(), key_block.begin() + 500);
  }

  // Covers the frames since the peer started, not just those of the last call, so a test with
  // several calls sees their codes joined.
  std::vector<uint8_t> codes() {
    std::vector<uint8_t> out;
    for (const auto& f : peer.frames()) out.push_back(f.code);
    return out;
  }

  // Also cumulative, and empty when the code was never sent, so indexing the result needs an
  // earlier check that the frame went out.
  std::vector<frame> sent(uint8_t code) {
    std::vector<frame> out;
    for (const auto& f : peer.frames())
      if (f.code == code) out.push_back(f);
    return out;
  }

  scripted_peer peer;
  UART_HANDLE handle = nullptr;
  bytes challenge = bytes(256);
  bytes key_block = bytes(512);
};

}  // namespace

TEST_F(Authentication, BlankChipIsGivenTheCallersModulus) {
  const auto& key = test_key(0);
  ASSERT_EQ(table().UART_Authenticate(handle, key.d.data(), 256, key.n.data(), 256), 0u);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x19, 0x17, 0x1A, 0x16, 0x15}));
  EXPECT_EQ(peer.frames()[0].p1, 1);
  const frame response = sent(0x17)[0];
  ASSERT_EQ(response.payload.size(), 256u);
  EXPECT_EQ(rsa_public(key.n, response.payload), challenge);

  // Only the modulus and the marker may differ from the block that was read; the other bytes must
  // return unchanged.
  bytes expected = key_block;
  std::copy(key.n.begin(), key.n.end(), expected.begin());
  std::copy(marker.begin(), marker.end(), expected.begin() + 500);
  EXPECT_EQ(sent(0x16)[0].payload, expected);
}

TEST_F(Authentication, ChipWithKeyIsNotRewritten) {
  const auto& key = test_key(0);
  give_chip_key(key.n);
  ASSERT_EQ(table().UART_Authenticate(handle, key.d.data(), 256, key.n.data(), 256), 0u);
  // Same sequence as for a blank chip, minus the 0x16 frame that writes the block.
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x19, 0x17, 0x1A, 0x15}));
}

TEST_F(Authentication, ExponentOfAnotherKeyFailsBeforeAnythingIsSent) {
  const auto& a = test_key(0);
  const auto& b = test_key(1);
  EXPECT_EQ(table().UART_Authenticate(handle, b.d.data(), 256, a.n.data(), 256), 0xFFFFFFFFu);
  bytes too_large(256, 0xFF);  // not below the modulus
  EXPECT_EQ(table().UART_Authenticate(handle, too_large.data(), 256, a.n.data(), 256), 0xFFFFFFFFu);
  // One challenge request per failed call. No 0x17 follows, so a response that does not fit the
  // modulus never reaches the chip.
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x19, 0x19}));
}

TEST_F(Authentication, DefaultKeyComesFromTheSetting) {
  const auto& a = test_key(0);
  const auto& b = test_key(1);
  // No setting: a missing part has no value and signing fails.
  EXPECT_EQ(table().UART_Authenticate(handle, nullptr, 0, a.n.data(), 256), 0xFFFFFFFFu);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x19}));

  // Set while the handle is already open: the setting is read when a key is needed, not at
  // UART_Open. Its value is the path of a PEM file.
  setenv("SERWICK_DEFAULT_KEY", serwick_test::write_temp_file("default.pem", b.pem_pkcs8).c_str(), 1);
  // The null pointer selects the default, whatever length stands beside it: 0 for the exponent
  // here, 256 for the modulus.
  ASSERT_EQ(table().UART_Authenticate(handle, nullptr, 0, nullptr, 256), 0u);
  EXPECT_EQ(rsa_public(b.n, sent(0x17)[0].payload), challenge);
  // The blank chip gets the modulus that answered, the default one.
  const bytes block = sent(0x16)[0].payload;
  EXPECT_EQ(bytes(block.begin(), block.begin() + 256), b.n);

  // Only the exponent defaulted: the caller's modulus with the default exponent does not match.
  EXPECT_EQ(table().UART_Authenticate(handle, nullptr, 256, a.n.data(), 256), 0xFFFFFFFFu);
  // The mirror case, the caller's exponent with the default modulus, fails as well.
  ASSERT_EQ(table().UART_Authenticate(handle, a.d.data(), 256, nullptr, 0), 0xFFFFFFFFu);
}

TEST_F(Authentication, DownloadKeyToBlankChip) {
  const auto& current = test_key(0);
  const auto& next = test_key(1);
  const UART_KEY current_key{256, current.n.data(), current.d.data()};
  const UART_KEY new_key{256, next.n.data(), next.d.data()};
  const UART_KEY_INFO info{0x11111111, 0x22222222, 0x33333333, 0x44444444};
  recorded record;
  const UART_KEY_CALLBACKS callbacks{&record, on_message, on_progress};
  ASSERT_EQ(table().UART_DownloadKey(handle, &current_key, &new_key, &info, &callbacks), 0u);
  // The block is read first. As it shows no key, a single response made with the new key is enough
  // and the current key goes unused.
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x1A, 0x19, 0x17, 0x16, 0x15, 0x18}));
  EXPECT_EQ(rsa_public(next.n, sent(0x17)[0].payload), challenge);
  EXPECT_EQ(record.progress, (std::vector<int>{10, 30, 40, 50, 70, 90, 100}));
  EXPECT_EQ(record.messages, (std::vector<std::string>{"\xCF\xC2\xD4\xD8KEY...", "\xCF\xC2\xD4\xD8KEY\xCD\xEA\xB3\xC9"}));

  // For a blank chip the block is built on 0xFF, not on the bytes read from it as
  // UART_Authenticate does.
  bytes expected(512, 0xFF);
  std::copy(next.n.begin(), next.n.end(), expected.begin());
  // Twenty bytes from offset 492 fill the block exactly to 512: two info words, the marker at 500,
  // then the other two words.
  const bytes words{0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x18, 0x7D, 0x24, 0xB0,
                    0x33, 0x33, 0x33, 0x33, 0x44, 0x44, 0x44, 0x44};
  std::copy(words.begin(), words.end(), expected.begin() + 492);
  EXPECT_EQ(sent(0x16)[0].payload, expected);
}

TEST_F(Authentication, DownloadKeyToChipWithKeyAnswersTwice) {
  const auto& current = test_key(0);
  const auto& next = test_key(1);
  give_chip_key(current.n);
  const UART_KEY current_key{256, current.n.data(), current.d.data()};
  const UART_KEY new_key{256, next.n.data(), next.d.data()};
  const UART_KEY_INFO info{1, 2, 3, 4};
  recorded record;
  const UART_KEY_CALLBACKS only_progress{&record, nullptr, on_progress};
  ASSERT_EQ(table().UART_DownloadKey(handle, &current_key, &new_key, &info, &only_progress), 0u);
  // One challenge serves both responses: the current key answers first, and the new key answers
  // after the 0x15 frame and before the block is written.
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x1A, 0x19, 0x17, 0x15, 0x17, 0x16, 0x18}));
  const auto responses = sent(0x17);
  EXPECT_EQ(rsa_public(current.n, responses[0].payload), challenge);
  EXPECT_EQ(rsa_public(next.n, responses[1].payload), challenge);
  // Unlike the blank chip's run, this one ends at 90 although the call returns 0.
  EXPECT_EQ(record.progress, (std::vector<int>{10, 30, 40, 50, 70, 90}));
  EXPECT_TRUE(record.messages.empty());

  // The block read from the chip keeps its uninterpreted bytes.
  const bytes block = sent(0x16)[0].payload;
  EXPECT_EQ(bytes(block.begin(), block.begin() + 256), next.n);
  EXPECT_EQ(bytes(block.begin() + 256, block.begin() + 492), bytes(key_block.begin() + 256, key_block.begin() + 492));
  // With info words 1 to 4, a 1 at offset 492 and a 4 at 508 show that each word is stored low
  // byte first. The repeated bytes of the blank-chip test cannot show this.
  EXPECT_EQ(block[492], 1);
  EXPECT_EQ(block[508], 4);
}

TEST_F(Authentication, DownloadKeySigningFailureStopsProgress) {
  const auto& current = test_key(0);
  const auto& next = test_key(1);
  give_chip_key(current.n);
  // The current modulus with the next key's exponent. The chip holds a key, so this pair has to
  // sign first, and it fails there.
  const UART_KEY wrong_current{256, current.n.data(), next.d.data()};
  const UART_KEY new_key{256, next.n.data(), next.d.data()};
  const UART_KEY_INFO info{};
  recorded record;
  const UART_KEY_CALLBACKS callbacks{&record, on_message, on_progress};
  EXPECT_EQ(table().UART_DownloadKey(handle, &wrong_current, &new_key, &info, &callbacks), 0xFFFFFFFFu);
  // Neither 0x17 nor 0x16 appears, so the chip keeps its old block. Progress likewise ends at 30,
  // before the 40 that a successful run reports next.
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0x1A, 0x19}));
  EXPECT_EQ(record.progress, (std::vector<int>{10, 30}));
  EXPECT_EQ(record.messages.size(), 1u);
}
