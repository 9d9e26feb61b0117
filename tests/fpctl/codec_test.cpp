// The client's frame codec: frames as the lock builds them, picked out of a line that also
// carries the lock's log text, in reads of any size.
#include <gtest/gtest.h>

#include <string>

#include "host_codec.h"

namespace {

using fpctl::Frame;
using fpctl::FrameReader;

// The characters do not convert from iterators, so these braces pick the range constructor and not
// a two-element list.
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

void feed(FrameReader& r, const std::vector<uint8_t>& b) { r.feed(b.data(), b.size()); }

TEST(FpctlCodec, ChecksumIsTheSharedCrc8) {
  const std::string check = "123456789";
  // 0xF4 is the well-known check value of plain CRC-8 (polynomial 0x07, start 0, no reflection, no
  // final XOR) over these nine digits.
  EXPECT_EQ(fpctl::frame_crc(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xF4);
}

TEST(FpctlCodec, BuildsTheHandshakeRequest) {
  const uint8_t payload[] = {0x23};
  const auto f = fpctl::build_frame(0x00000000, PID_COMMAND, payload);
  ASSERT_EQ(f.size(), 11u);
  // Read as ef01, address 00000000, identifier 01, length 0002, payload 23. The length counts the
  // payload plus the checksum byte, so one payload byte gives 2, and a frame is always ten bytes
  // longer than its payload. The checksum runs over everything before it, head included.
  EXPECT_EQ(fpctl::to_hex(std::span(f).first(10)), "ef01000000000100022" "3");
  EXPECT_EQ(f[10], fpctl::frame_crc(f.data(), 10));

  // A non-zero address shows the byte order, high byte first; three payload bytes give length 4.
  const auto own = fpctl::build_frame(0x12345678, PID_DATA_ACK, std::vector<uint8_t>{0, 1, 0});
  EXPECT_EQ(fpctl::to_hex(std::span(own).first(9)), "ef0112345678090004");
}

TEST(FpctlCodec, PayloadLimitIsLen256) {
  // 9 head bytes, 255 of payload and 1 checksum make 265, with length 256. One more payload byte
  // would need length 257, and build_frame answers that with an empty vector.
  EXPECT_EQ(fpctl::build_frame(0, PID_DATA, std::vector<uint8_t>(255, 7)).size(), 265u);
  EXPECT_TRUE(fpctl::build_frame(0, PID_DATA, std::vector<uint8_t>(256, 7)).empty());

  FrameReader r;
  feed(r, fpctl::build_frame(0, PID_LAST_DATA, std::vector<uint8_t>(255, 7)));
  auto f = r.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload.size(), 255u);
}

TEST(FpctlCodec, FramesAreFoundBetweenLogLines) {
  const std::vector<uint8_t> reply = fpctl::build_frame(0xFFFFFFFF, PID_ACK, std::vector<uint8_t>{0x23, 0x00});
  // The log's "0xef 0x1" is printed text, not the bytes EF 01, so it must stay in the log line.
  std::vector<uint8_t> line = bytes_of("[fsmHandshake:120] hand shake\r\n[fsmSendFrame:88] frame send:0xef 0x1 \r\n");
  line.insert(line.end(), reply.begin(), reply.end());
  const auto after = bytes_of("[BSP_uart_process:40][info] done\r\npartial");
  line.insert(line.end(), after.begin(), after.end());

  FrameReader r;
  feed(r, line);
  auto f = r.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->pid, PID_ACK);
  EXPECT_EQ(f->address, 0xFFFFFFFFu);
  EXPECT_EQ(f->payload, (std::vector<uint8_t>{0x23, 0x00}));
  EXPECT_FALSE(r.next());
  // Lines come out without their CR LF but keep other trailing spaces. "partial" has no line end
  // yet and is held back.
  EXPECT_EQ(r.take_log_lines(), (std::vector<std::string>{"[fsmHandshake:120] hand shake",
                                                          "[fsmSendFrame:88] frame send:0xef 0x1 ",
                                                          "[BSP_uart_process:40][info] done"}));
}

TEST(FpctlCodec, SplitReadsGiveTheSameFrames) {
  std::vector<uint8_t> stream = bytes_of("log\r\n");
  for (uint8_t code : {0x0f, 0x1d, 0x37}) {
    auto f = fpctl::build_frame(0xA1B2C3D4, PID_ACK, std::vector<uint8_t>{code, 0, 1, 2, 3});
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // Each frame is 15 bytes, so these sizes cut it inside the start bytes, right after the
  // nine-byte head, and after the first payload byte; the last size delivers the whole stream at
  // once.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{9}, size_t{10}, stream.size()}) {
    FrameReader r;
    std::vector<uint8_t> codes;
    for (size_t at = 0; at < stream.size(); at += piece) {
      r.feed(stream.data() + at, std::min(piece, stream.size() - at));
      while (auto f = r.next()) codes.push_back(f->payload[0]);
    }
    EXPECT_EQ(codes, (std::vector<uint8_t>{0x0f, 0x1d, 0x37})) << "pieces of " << piece;
  }
}

// What looks like a frame head but is not a frame must not hide the real frame behind it.
TEST(FpctlCodec, BrokenFramesAreSkippedAndTheNextOneFound) {
  const auto good = fpctl::build_frame(0, PID_ACK, std::vector<uint8_t>{0x23, 0x00});
  auto bad_crc = good;
  bad_crc.back() ^= 0x5A;
  auto bad_pid = fpctl::build_frame(0, 0x05, std::vector<uint8_t>{0x23, 0x00});
  // Bytes 7 and 8 hold the length. Zero cannot be right, as the checksum alone counts for one.
  auto zero_len = good;
  zero_len[8] = 0;
  auto huge_len = good;  // LEN 257: waiting for it would swallow the good frame
  huge_len[7] = 0x01;
  huge_len[8] = 0x01;
  huge_len.resize(9);
  // The last EF lands directly before the good frame's own EF 01. A reader that drops two bytes
  // after a failed match would lose the real start.
  const std::vector<uint8_t> lone_start{0xEF, 0x55, 0xEF};

  for (const auto& junk : {bad_crc, bad_pid, zero_len, huge_len, lone_start}) {
    FrameReader r;
    auto stream = junk;
    stream.insert(stream.end(), good.begin(), good.end());
    feed(r, stream);
    auto f = r.next();
    ASSERT_TRUE(f) << fpctl::to_hex(junk);
    EXPECT_EQ(f->payload, (std::vector<uint8_t>{0x23, 0x00}));
    EXPECT_FALSE(r.next());
  }
}

TEST(FpctlCodec, IncompleteFrameWaitsForTheRest) {
  const auto good = fpctl::build_frame(0, PID_DATA, std::vector<uint8_t>(100, 0x42));
  FrameReader r;
  // Only the checksum is held back: 109 of 110 bytes go in first. Once the frame is complete, none
  // of its bytes may turn up as log text.
  r.feed(good.data(), good.size() - 1);
  EXPECT_FALSE(r.next());
  r.feed(&good.back(), 1);
  auto f = r.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload.size(), 100u);
  EXPECT_TRUE(r.take_log_lines().empty());
}

TEST(FpctlCodec, DebugPrintFrameCarriesTextUpToItsNul) {
  // The 0xCC filler behind the NUL would show up in the text if decoding ran on to the end of the
  // payload. The text starts after the leading 0x41 byte, and its CR LF is dropped.
  std::vector<uint8_t> payload(254, 0xCC);
  const std::string text = "[fsmTestButton3:301] ---> FID 2\r\n";
  payload[0] = 0x41;
  std::copy(text.begin(), text.end(), payload.begin() + 1);
  payload[1 + text.size()] = 0;
  const auto bytes = fpctl::build_frame(0xFFFFFFFF, PID_DEBUG_PRINT, payload);
  EXPECT_EQ(bytes.size(), 264u);
  FrameReader r;
  feed(r, bytes);
  auto f = r.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(fpctl::debug_print_text(*f), "[fsmTestButton3:301] ---> FID 2");
}

TEST(FpctlCodec, HexBothWays) {
  // Either letter case and spaces between bytes are accepted; an odd digit count or a non-hex
  // character gives no value.
  EXPECT_EQ(fpctl::from_hex("EF01 ff ff"), (std::vector<uint8_t>{0xEF, 0x01, 0xFF, 0xFF}));
  EXPECT_FALSE(fpctl::from_hex("ef0"));
  EXPECT_FALSE(fpctl::from_hex("zz"));
  EXPECT_EQ(fpctl::to_hex(std::vector<uint8_t>{0x0a, 0xb0}), "0ab0");
}

}  // namespace
