// The booted lock on the simulated board: the flash dump acknowledged packet by packet, the
// restart into the boot loader (wired line only), masked password bytes in the frame trace, and
// the transfers the delivered engine binding cannot serve.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "host_wire.h"
#include "lock_fixture.h"

using hostwire::Bytes;
using ::testing::ElementsAre;

namespace {

// The announced length checked below, 0x0db000, added to this base gives 0x08100000, so the dump
// window runs from here up to that address.
constexpr uint32_t kDumpBase = 0x08025000u;
// LEN counts the two index bytes and the one checksum byte as well as the data: 128 - 2 - 1 = 125.
constexpr size_t kDataPerPacket = 125;  // the default packet size, LEN 128

using TransferBoard = LockBoard;

TEST_F(TransferBoard, FlashDumpPacketsCarryTheFlashAndFollowTheAcknowledgements) {
  // A recognisable pattern at the start of the dump window.
  Bytes marker(300);
  // The values wrap at 256, so packet 1 starts with 125 * 7 mod 256 = 107 and not with 0 like
  // packet 0. Data read from a wrong packet offset therefore shows. The 300 bytes cover packets 0
  // and 1 and the first 50 bytes of packet 2.
  for (size_t i = 0; i < marker.size(); i++) marker[i] = static_cast<uint8_t>(i * 7);
  board_.flash().write_raw(kDumpBase, marker.data(), static_cast<uint32_t>(marker.size()));

  std::vector<std::pair<uint16_t, Bytes>> packets;
  int acks = 0;
  // The listener has to be in place before the command goes out, because it plays the host: it
  // answers each data packet from inside the trace call, while run_for is still advancing the
  // board.
  board_.trace().on_line([&](const std::string& line) {
    const auto at = line.find(" uart-tx ");
    if (at == std::string::npos) return;
    for (auto& f : hostwire::parse_stream(hostwire::unhex(line.substr(at + 9)))) {
      if (f.pid != hostwire::kData) continue;
      const uint16_t index = static_cast<uint16_t>(f.payload[0] << 8 | f.payload[1]);
      packets.emplace_back(index, Bytes(f.payload.begin() + 2, f.payload.end()));
      // 0, 1, then "send 1 again", 1, 2, then the end.
      static constexpr std::pair<uint16_t, uint8_t> kAnswers[] = {{0, 0x00}, {1, 0x00}, {1, 0x07},
                                                                  {1, 0x00}, {2, 0x00}, {3, 0x23}};
      // Answers go by arrival, not by index. The third packet to arrive is 2, but it is answered
      // with {1, 0x07}, so the lock goes back to 1. Status 0x23 on packet 3 ends the dump long
      // before the window is through.
      if (acks < 6) board_.uart_receive(hostwire::data_ack(kAnswers[acks].first, kAnswers[acks].second));
      acks++;
    }
  });

  const size_t from = mark();
  board_.uart_receive(hostwire::command({0x48}));
  board_.run_for(5.0);

  const auto frames = hostwire::sent_frames(board_.trace().lines(), from);
  ASSERT_GE(frames.size(), 2u) << dump_since(from);
  EXPECT_THAT(frames[0].payload, ElementsAre(0x48, 0x00));
  EXPECT_EQ(frames[1].pid, hostwire::kCommand);
  ASSERT_EQ(frames[1].payload.size(), 255u);
  // After the command byte 0x43 come three length bytes, high byte first.
  EXPECT_THAT(Bytes(frames[1].payload.begin(), frames[1].payload.begin() + 4), ElementsAre(0x43, 0x0d, 0xb0, 0x00));

  std::vector<uint16_t> order;
  for (auto& [index, data] : packets) {
    order.push_back(index);
    ASSERT_EQ(data.size(), kDataPerPacket);
    Bytes flash(kDataPerPacket);
    // The expected bytes come from the index inside the packet, so the repeated packets 1 and 2
    // are checked against the same flash as their first copies.
    board_.flash().read(kDumpBase + index * kDataPerPacket, flash.data(), kDataPerPacket);
    EXPECT_EQ(data, flash) << "packet " << index;
  }
  EXPECT_THAT(order, ElementsAre(0, 1, 2, 1, 2, 3)) << dump_since(from);

  // The lock task is free again.
  const size_t later = mark();
  board_.uart_receive(hostwire::command({0x23}));
  board_.run_for(1.0);
  const auto hs = hostwire::sent_frames(board_.trace().lines(), later);
  ASSERT_EQ(hs.size(), 1u) << dump_since(later);
  EXPECT_THAT(hs[0].payload, ElementsAre(0x23, 0x00));
}

TEST_F(TransferBoard, RestartIntoTheBootLoaderOnlyFromTheWiredLine) {
  board_.ble_connect();
  board_.run_for(0.5);
  // Marked after the connection has settled, so that notifications caused by connecting are not
  // counted as replies.
  size_t from = mark();
  board_.ble_write(hostwire::command({0x44}));
  board_.run_for(1.0);
  const auto refused = hostwire::sent_frames(board_.trace().lines(), from, "ble-notify");
  ASSERT_EQ(refused.size(), 1u) << dump_since(from);
  EXPECT_THAT(refused[0].payload, ElementsAre(0x44, 0x28));
  // The status alone would not prove the refusal; the lock must also not have reset.
  EXPECT_EQ(count_since(from, "reset"), 0);
  EXPECT_TRUE(board_.firmware_running()) << dump_since(from);

  from = mark();
  board_.uart_receive(hostwire::command({0x44}));
  board_.run_for(1.0);
  const auto ok = hostwire::sent_frames(board_.trace().lines(), from);
  ASSERT_EQ(ok.size(), 1u) << dump_since(from);
  EXPECT_THAT(ok[0].payload, ElementsAre(0x44, 0x00));
  EXPECT_EQ(count_since(from, "reset bootloader"), 1) << dump_since(from);
  EXPECT_TRUE(board_.in_bootloader());

  // It stays there across a power cut, until the lock is reprogrammed.
  board_.power_cycle();
  ASSERT_TRUE(board_.power_on());
  board_.run_for(2.0);
  EXPECT_TRUE(board_.in_bootloader());
  EXPECT_FALSE(board_.firmware_running());
}

TEST_F(TransferBoard, FactoryPasswordBytesAreMaskedInTheFrameTrace) {
  board_.uart_receive(hostwire::command({0x40, 1}));  // DEBUG_PRINT_EN: traces on
  board_.run_for(0.5);
  // Marked after the trace switch, so the 0x40 frame is not counted. Without that switch the
  // receive line expected below would be missing.
  const size_t from = mark();
  board_.uart_receive(hostwire::command({0x35, 0x5a, 0x6b, 0x7c, 0x8d}));
  board_.run_for(1.0);
  const auto replies = hostwire::sent_frames(board_.trace().lines(), from);
  ASSERT_EQ(replies.size(), 1u) << dump_since(from);
  EXPECT_EQ(replies[0].payload[0], 0x35);
  EXPECT_EQ(count_since(from, "frame receive:.*0x35 0x\\*\\* 0x\\*\\* 0x\\*\\* 0x\\*\\* "), 1) << dump_since(from);
  // Searches for either half of the password as two neighbouring bytes, so a mask that covered
  // only part of it would still be caught.
  EXPECT_EQ(count_since(from, "0x5a 0x6b|0x7c 0x8d"), 0) << dump_since(from);
}

TEST_F(TransferBoard, TheDeliveredEngineBindingOffersNoImageAndNoDownloadBuffer) {
  const size_t from = mark();
  board_.uart_receive(hostwire::command({0x0a, 1}));
  board_.run_for(0.5);
  board_.uart_receive(hostwire::command({0x0b, 0, 0x10, 0}));
  board_.run_for(0.5);
  const auto frames = hostwire::sent_frames(board_.trace().lines(), from);
  ASSERT_EQ(frames.size(), 2u) << dump_since(from);
  // Status 0x0f is followed by zeros for the three length bytes, two width bytes and two height
  // bytes.
  EXPECT_THAT(frames[0].payload, ElementsAre(0x0a, 0x0f, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_THAT(frames[1].payload, ElementsAre(0x0b, 0x22));
}

}  // namespace
