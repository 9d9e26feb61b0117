// The client's side of the bulk transfers against a scripted lock: packets collected in order,
// lost acknowledgements and resends, a cut-short flash dump, and downloads packet by packet.
#include <gtest/gtest.h>

#include <numeric>

#include "bulk_transfer.h"
#include "fake_lock.h"
#include "protocol_names.h"

namespace {

using fpctl::Frame;
using fpctl_test::FakeLock;
using namespace std::chrono_literals;

// Counts up from 1 and wraps from 255 to 0. Neighbouring packets of the sizes used here differ, so
// a packet lost, doubled or swapped shows in the joined bytes.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{1});
  return v;
}

// Sends the slice of DATA that belongs to packet INDEX, behind its number with the high byte
// first. PER is the size of a full packet; the last slice is cut to what remains, so packet 2 of
// 59 bytes at 29 each starts at 58 and holds one byte. The start must not lie beyond the end of
// DATA. LAST changes only the frame's identifier, not the slice.
void send_packet(FakeLock& lock, const std::vector<uint8_t>& data, size_t index, size_t per, bool last) {
  std::vector<uint8_t> p{static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
  const size_t at = index * per;
  p.insert(p.end(), data.begin() + at, data.begin() + std::min(at + per, data.size()));
  lock.send(last ? PID_LAST_DATA : PID_DATA, p);
}

struct Ack {
  unsigned index;
  uint8_t status;
};

// Takes one frame off the line and gives nullopt both when none comes and when it is not a
// three-byte data acknowledgement; such a frame is used up.
std::optional<Ack> next_ack(FakeLock& lock, int wait_ms = 2000) {
  auto f = lock.next(wait_ms);
  if (!f || f->pid != PID_DATA_ACK || f->payload.size() != 3) return std::nullopt;
  return Ack{static_cast<unsigned>(f->payload[0] << 8 | f->payload[1]), f->payload[2]};
}

// The client gives up waiting after 300 ms, well within the 2000 ms the script waits by default,
// so a resend arrives while the script still listens for it.
fpctl::SessionOptions quick() {
  fpctl::SessionOptions o;
  o.timeout = 300ms;
  return o;
}

TEST(FpctlTransfer, UploadCollectsPacketsAndSurvivesADuplicate) {
  const auto image = pattern(59);  // two full packets of 29 bytes and one of 1
  std::vector<Ack> acks;
  FakeLock lock([&](FakeLock& l) {
    send_packet(l, image, 0, 29, false);
    acks.push_back(*next_ack(l));
    send_packet(l, image, 0, 29, false);  // as if the acknowledgement had been lost
    acks.push_back(*next_ack(l));
    send_packet(l, image, 1, 29, false);
    acks.push_back(*next_ack(l));
    send_packet(l, image, 2, 29, true);
    acks.push_back(*next_ack(l));
  });
  fpctl::Session s(lock.client_line(), quick());
  std::vector<uint8_t> out;
  const auto t = fpctl::receive_block(s, fpctl::Sender::upload, out);
  EXPECT_TRUE(t.ok) << t.error;
  EXPECT_EQ(out, image);
  lock.finish();
  ASSERT_EQ(acks.size(), 4u);
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(acks[i].status, PS_OK);
  // The duplicate is acknowledged under its own number again, while the comparison with the image
  // shows that its data was stored just once.
  EXPECT_EQ(acks[1].index, 0u);
  EXPECT_EQ(acks[3].index, 2u);
}

TEST(FpctlTransfer, UploadAsksAgainWhenAPacketIsMissing) {
  const auto image = pattern(20);
  std::optional<Ack> asked;
  FakeLock lock([&](FakeLock& l) {
    asked = next_ack(l, 3000);  // the first packet "got lost": the client asks for it
    send_packet(l, image, 0, 29, true);
    next_ack(l);
  });
  fpctl::Session s(lock.client_line(), quick());
  std::vector<uint8_t> out;
  EXPECT_TRUE(fpctl::receive_block(s, fpctl::Sender::upload, out).ok);
  lock.finish();
  EXPECT_EQ(out, image);
  // An acknowledgement of another index than the current one makes the lock send it again.
  ASSERT_TRUE(asked);
  // No packet has been taken yet, so the client names the number before 0, which wraps to 0xFFFF
  // in 16 bits and matches no packet of this transfer.
  EXPECT_EQ(asked->index, 0xFFFFu);
  EXPECT_EQ(asked->status, PS_OK);
}

TEST(FpctlTransfer, UploadEndsOnTheLocksFinalStatus) {
  FakeLock lock([](FakeLock& l) {
    // A reply frame arrives where a data packet was due. Its second byte is the status, which ends
    // the transfer and is handed on in the result.
    const uint8_t timeout[] = {UPLOAD_IMAGE, 0x26, 0, 0, 0};
    l.send(PID_ACK, timeout);
  });
  fpctl::Session s(lock.client_line(), quick());
  std::vector<uint8_t> out;
  const auto t = fpctl::receive_block(s, fpctl::Sender::upload, out);
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.status, 0x26);
}

TEST(FpctlTransfer, AnnouncedBlockIsCutShortWithEndUpload) {
  const auto flash = pattern(125 * 4);
  std::vector<Ack> acks;
  FakeLock lock([&](FakeLock& l) {
    for (size_t i = 0; i < 4; i++) {
      send_packet(l, flash, i, 125, i == 3);
      auto a = next_ack(l);
      if (!a) return;
      acks.push_back(*a);
      if (a->status == PS_END_UPLOAD) return;
    }
  });
  fpctl::Session s(lock.client_line(), quick());
  std::vector<uint8_t> out;
  // The limit of 200 bytes is reached within packet 1, since one packet holds 125 and two hold
  // 250. The client answers that packet with PS_END_UPLOAD and keeps it whole, so the output is
  // 250 bytes, not 200.
  EXPECT_TRUE(fpctl::receive_block(s, fpctl::Sender::announced, out, 200).ok);
  lock.finish();
  EXPECT_EQ(out, std::vector<uint8_t>(flash.begin(), flash.begin() + 250));
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].status, PS_OK);
  EXPECT_EQ(acks[1].index, 1u);
  EXPECT_EQ(acks[1].status, PS_END_UPLOAD);
}

TEST(FpctlTransfer, AnnouncedBlockResumesFromAGap) {
  const auto flash = pattern(30);
  std::optional<Ack> gap_ack;
  FakeLock lock([&](FakeLock& l) {
    send_packet(l, flash, 0, 10, false);
    next_ack(l);
    send_packet(l, flash, 2, 10, false);  // packet 1 skipped
    gap_ack = next_ack(l);
    send_packet(l, flash, 1, 10, false);
    next_ack(l);
    // Packet 2 is sent a second time, because its first copy came ahead of packet 1 and must not
    // be kept. Keeping both would make the output longer than the 30 bytes expected.
    send_packet(l, flash, 2, 10, true);
    next_ack(l);
  });
  fpctl::Session s(lock.client_line(), quick());
  std::vector<uint8_t> out;
  EXPECT_TRUE(fpctl::receive_block(s, fpctl::Sender::announced, out).ok);
  lock.finish();
  EXPECT_EQ(out, flash);
  ASSERT_TRUE(gap_ack);
  // Here the client names the missing packet itself, not the one before it. The status must be
  // neither PS_OK, which would accept a packet, nor PS_END_UPLOAD, which would end the transfer.
  EXPECT_EQ(gap_ack->index, 1u);
  EXPECT_NE(gap_ack->status, PS_OK);
  EXPECT_NE(gap_ack->status, PS_END_UPLOAD);
}

TEST(FpctlTransfer, DownloadSendsNumberedPacketsTheLastMarked) {
  const auto block = pattern(300);
  std::vector<Frame> got;
  FakeLock lock([&](FakeLock& l) {
    for (;;) {
      auto f = l.next();
      if (!f) return;
      got.push_back(*f);
      const uint8_t ack[] = {f->payload[0], f->payload[1], PS_OK};
      // The first packet's acknowledgement is lost once: the client sends it again.
      if (got.size() == 1) continue;
      l.send(PID_DATA_ACK, ack);
      if (f->pid == PID_LAST_DATA) return;
    }
  });
  fpctl::Session s(lock.client_line(), quick());
  const auto t = fpctl::send_block(s, block, 125);
  // The script thread fills the list of frames, so it has to end before the checks below read it.
  lock.finish();
  EXPECT_TRUE(t.ok) << t.error;
  ASSERT_EQ(got.size(), 4u);
  std::vector<uint8_t> joined;
  // The 300 bytes make packets of 125, 125 and 50, and the unanswered first one comes twice: four
  // frames in all. The joined data skips the first copy.
  const std::vector<unsigned> want_index{0, 0, 1, 2};
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(static_cast<unsigned>(got[i].payload[0] << 8 | got[i].payload[1]), want_index[i]);
    EXPECT_EQ(got[i].pid, i == 3 ? PID_LAST_DATA : PID_DATA);
    if (i > 0) joined.insert(joined.end(), got[i].payload.begin() + 2, got[i].payload.end());
  }
  EXPECT_EQ(joined, block);
  // Two bytes of packet number and the 50 bytes left over after two full packets.
  EXPECT_EQ(got[3].payload.size(), 2u + 50u);
}

TEST(FpctlTransfer, DownloadStopsAtARefusedPacket) {
  FakeLock lock([](FakeLock& l) {
    auto f = l.next();
    const uint8_t ack[] = {f->payload[0], f->payload[1], 0x27};
    l.send(PID_DATA_ACK, ack);
  });
  fpctl::Session s(lock.client_line(), quick());
  // The block would take four packets, but the script answers just the first, with a status other
  // than PS_OK. The client must stop there and report that status.
  const auto t = fpctl::send_block(s, pattern(400), 125);
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.status, 0x27);
}

TEST(FpctlTransfer, PacketDataFitsOneSerialBurst) {
  // Size code 0 stands for 32 bytes, of which the packet number takes two and the checksum one,
  // leaving 29.
  EXPECT_EQ(fpctl::packet_data_size(0), 29u);
  EXPECT_EQ(fpctl::packet_data_size(2), 125u);
  // 253 bytes of data would make a 265-byte frame, longer than one burst the lock can take.
  EXPECT_EQ(fpctl::packet_data_size(3), 243u);
}

}  // namespace
