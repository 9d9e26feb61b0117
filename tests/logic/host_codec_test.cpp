// The frame codec: checksum table, frame building, both receive parsers and their refusals,
// the reply channel, the password-masked frame traces and debug-print frames.
#include <cstring>

#include "bsp_board.h"
#include "host_frame.h"
#include "host_fsm.h"
#include "host_unit_fixture.h"
#include "platform.h"
#include "sys_para.h"

namespace {

using hostwire::ack_hex;
using hostwire::Bytes;
using hostwire::frame;
using hostwire::frame_with_len;
using hostwire::kAnyDevice;
using hostwire::kCommand;
using hostwire::kDefaultAddress;

// The valid request that most tests start from: 11 bytes, made of a 9-byte header, the code and
// the checksum. It is sent to any device, but the reply carries the lock's own address.
const Bytes kHandshake = frame(kAnyDevice, kCommand, {HAND_SHAKE});
const std::string kHandshakeReply = ack_hex(kDefaultAddress, {HAND_SHAKE, PS_OK});

// A refusal has 0x00 where other replies repeat the command code, followed by the status.
std::string error_reply(uint8_t status, uint32_t address = kDefaultAddress) { return ack_hex(address, {0x00, status}); }

TEST(FrameChecksum, TableIsTheNonReflectedCrc8WithPolynomial07) {
  const char* check = "123456789";
  // 0xF4 is the standard check value of this CRC for the text 123456789, with a start value of 0
  // and no final XOR.
  EXPECT_EQ(fsmCRC(reinterpret_cast<const u8*>(check), 9), 0xF4);
  Bytes all(256);
  // Each byte value occurs once, in falling order, and the result is compared with the test
  // helper's own calculation.
  for (int i = 0; i < 256; i++) all[i] = static_cast<uint8_t>(255 - i);
  EXPECT_EQ(fsmCRC(all.data(), 256), hostwire::crc8(all));
}

TEST_F(HostUnit, FramesAreBuiltHighByteFirstWithTheirChecksum) {
  u8 out[16];
  const u8 payload[2] = {HAND_SHAKE, PS_OK};
  // 12 bytes: 2 start bytes, 4 of address, 1 PID, 2 of LEN, 2 of payload and 1 checksum. LEN
  // counts the payload and the checksum, so it is 3 here.
  ASSERT_EQ(frameSetPackTmp(2, payload, PID_ACK, out, 0x12345678), 12);
  EXPECT_EQ(hostwire::hex(Bytes(out, out + 12)), ack_hex(0x12345678, {HAND_SHAKE, PS_OK}));
  EXPECT_EQ(frameSetPack(2, payload, PID_ACK, out), 12);
  EXPECT_EQ(hostwire::hex(Bytes(out, out + 12)), kHandshakeReply) << "own address";
  // A null payload or a null output buffer gives length 0 instead of a frame.
  EXPECT_EQ(frameSetPack(2, nullptr, PID_ACK, out), 0);
  EXPECT_EQ(frameSetPack(2, payload, PID_ACK, nullptr), 0);
}

TEST_F(HostUnit, WholeFrameCheckerAnswersEachRefusal) {
  Bytes bad_head = kHandshake;
  bad_head[1] = 0x02;
  Bytes bad_crc = kHandshake;
  bad_crc.back() ^= 0x01;
  // LEN 256 calls for 9 + 256 = 265 bytes, but only 9 + 245 + 1 = 255 are there. The checker
  // therefore treats it like any frame whose end is lacking and stays silent, whereas LEN 257 gets
  // an error reply.
  const Bytes len256 = frame_with_len(kAnyDevice, kCommand, Bytes(245, 0x23), 256);  // 255 bytes: cut short
  struct Case {
    const char* name;
    Bytes burst;
    std::vector<std::string> replies;
  } cases[] = {
      {"shorter than a header", Bytes(kHandshake.begin(), kHandshake.begin() + 8), {error_reply(PS_FRAME_LENGTH_ERR)}},
      {"start bytes", bad_head, {error_reply(PS_FRAME_HEAD_ERR)}},
      {"other device", frame(0x12345678, kCommand, {HAND_SHAKE}), {error_reply(PS_DEVICE_ADDR_ERR)}},
      {"LEN 257", frame_with_len(kAnyDevice, kCommand, {HAND_SHAKE}, 257), {error_reply(PS_RECV_ERR)}},
      {"LEN 256 is not refused, only incomplete", len256, {}},
      {"cut short", Bytes(kHandshake.begin(), kHandshake.end() - 1), {}},
      {"checksum", bad_crc, {error_reply(PS_COMM_ERR)}},
      {"PID 0x07", frame(kAnyDevice, PID_ACK, {HAND_SHAKE}), {error_reply(PS_PID_ERR)}},
      {"own address", frame(kDefaultAddress, kCommand, {HAND_SHAKE}), {kHandshakeReply}},
      {"any device", kHandshake, {kHandshakeReply}},
  };
  for (const Case& c : cases) EXPECT_EQ(burst(c.burst), c.replies) << c.name;
}

TEST_F(HostUnit, BurstWithTwoFramesExecutesOnlyTheFirst) {
  // Both frames are valid, so the single reply shows that the rest of the burst is dropped after
  // the first frame.
  const Bytes two = hostwire::cat(kHandshake, frame(kAnyDevice, kCommand, {GET_ID_NUM}));
  EXPECT_EQ(burst(two), std::vector<std::string>{kHandshakeReply});
}

TEST_F(HostUnit, ByteStreamRefusalsAreAnsweredOnlyWithTheErrorFlag) {
  Bytes bad_crc = kHandshake;
  bad_crc.back() ^= 0x01;
  struct Case {
    const char* name;
    Bytes bytes;
    std::string reply;
  } cases[] = {
      // The address refusal goes to address 0.
      {"other device", frame(0x12345678, kCommand, {HAND_SHAKE}), error_reply(PS_DEVICE_ADDR_ERR, 0)},
      {"LEN 257", frame_with_len(kAnyDevice, kCommand, {HAND_SHAKE}, 257), error_reply(PS_RECV_ERR)},
      {"checksum", bad_crc, error_reply(PS_COMM_ERR)},
      {"PID 0x07", frame(kAnyDevice, PID_ACK, {HAND_SHAKE}), error_reply(PS_PID_ERR)},
  };
  for (const Case& c : cases) {
    // The same bytes are refused either way and the parser is reset; the flag decides only whether
    // the sender is told.
    for (uint8_t err_flag : {0, 1}) {
      const size_t from = mark();
      EXPECT_EQ(stream(c.bytes, err_flag), 0u) << c.name;
      EXPECT_EQ(recv_len, 0u) << c.name << ": the parser waits for a new frame";
      const std::vector<std::string> expected = err_flag ? std::vector<std::string>{c.reply} : std::vector<std::string>{};
      EXPECT_EQ(sent(from), expected) << c.name << " err_flag " << int(err_flag);
    }
  }
}

TEST_F(HostUnit, ByteStreamRefusesAddressAndLengthAsSoonAsTheyArrive) {
  const Bytes other = frame(0x12345678, kCommand, {HAND_SHAKE});
  // Six bytes are the start bytes and the address, so the refusal comes before PID, LEN or
  // checksum have been seen.
  EXPECT_EQ(stream(Bytes(other.begin(), other.begin() + 6), 1), 0u);
  EXPECT_EQ(recv_len, 0u);
  const Bytes too_long = frame_with_len(kAnyDevice, kCommand, {HAND_SHAKE}, 257);
  // Eight bytes end with the high byte of LEN, 0x01, which LEN 256 has too. Only the ninth byte
  // tells 257 from 256, so nothing may be refused yet.
  EXPECT_EQ(stream(Bytes(too_long.begin(), too_long.begin() + 8), 1), 0u);
  EXPECT_EQ(recv_len, 8u);
  const size_t from = mark();
  stream({too_long[8]}, 1);
  EXPECT_EQ(sent(from), std::vector<std::string>{error_reply(PS_RECV_ERR)});
}

TEST_F(HostUnit, ByteStreamTakesTheLongestFrameAndFlagsLastData) {
  const Bytes longest = frame(kAnyDevice, PID_LAST_DATA, Bytes(255, 0x5A));
  // 9 header bytes, 255 of payload and the checksum: LEN is 256, the highest value accepted.
  ASSERT_EQ(longest.size(), 265u);
  EXPECT_EQ(stream(longest, 1), 265u);
  EXPECT_EQ(Last_Data_Flag, 1);
  EXPECT_EQ(0, std::memcmp(g_recv_buff, longest.data(), longest.size()));
  // An ordinary command frame must clear the flag again, or it would still mark the previous
  // frame's data as the last.
  EXPECT_EQ(stream(kHandshake, 1), kHandshake.size());
  EXPECT_EQ(Last_Data_Flag, 0);
}

TEST_F(HostUnit, ByteStreamLosesAFrameThatStartsEfEf01) {
  // The frame's own EF now arrives where 01 is due and is not taken as a new start, so the bytes
  // after it are passed over as well.
  const Bytes doubled = hostwire::cat(Bytes(1, 0xEF), kHandshake);
  EXPECT_EQ(stream(doubled, 1), 0u);
  EXPECT_EQ(recv_len, 0u);
  EXPECT_EQ(stream(kHandshake, 1), kHandshake.size()) << "the next frame is taken";
}

TEST_F(HostUnit, ByteStreamDropsAPartialFrameAfterAReceiveGap) {
  stream(Bytes(kHandshake.begin(), kHandshake.begin() + 5), 0);
  recvTimeoutProcess();
  platform_msleep(15);
  recvTimeoutProcess();
  EXPECT_EQ(recv_len, 5u) << "15 ms is no gap";
  // The waits add up across calls: 15 ms did not drop the bytes, 15 + 10 = 25 ms does. The check
  // in between must not restart the count.
  platform_msleep(10);
  recvTimeoutProcess();
  EXPECT_EQ(recv_len, 0u);
}

TEST_F(HostUnit, RepliesLeaveOnTheChannelOfTheRequest) {
  g_packet_type = TYPE_BT_PACKAGE;
  size_t from = mark();
  command({GET_ID_LIST, 0});
  // 44 bytes: notifications of 20, 20 and 4 bytes, in order.
  const std::vector<std::string> parts = sent(from, "ble-notify");
  // The 44 bytes are the 9-byte header, code, status, 32 bytes of list and the checksum.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0] + parts[1] + parts[2], ack_hex(kDefaultAddress, hostwire::cat({GET_ID_LIST, PS_OK}, Bytes(32, 0))));
  EXPECT_TRUE(sent(from).empty());

  // A channel value that is neither UART nor BLE: the reply is sent on neither.
  g_packet_type = static_cast<ptclPackType>(2);
  from = mark();
  command({HAND_SHAKE});
  EXPECT_TRUE(sent(from).empty());
  EXPECT_TRUE(sent(from, "ble-notify").empty());
}

TEST_F(HostUnit, FrameTracesFollowDebugPrintAndMaskPasswords) {
  size_t off = mark();
  command({HAND_SHAKE});
  EXPECT_TRUE(logs(off, "frame (receive|send):").empty()) << "debug printing is off at start";

  command({DEBUG_PRINT_EN, 1});
  for (uint8_t code : {SET_PWD, VFY_PWD, FACTORY_TEST_VFY}) {
    const size_t from = mark();
    command({code, 0xA1, 0xB2, 0xC3, 0xD4});
    const auto traced = logs(from, "frame receive:");
    ASSERT_EQ(traced.size(), 1u) << int(code);
    // Four masks for the four payload bytes; the next two checks make sure that the first and the
    // last byte do not appear elsewhere in the line.
    EXPECT_NE(traced[0].find("0x** 0x** 0x** 0x** "), std::string::npos) << traced[0];
    EXPECT_EQ(traced[0].find("0xa1"), std::string::npos) << traced[0];
    EXPECT_EQ(traced[0].find("0xd4"), std::string::npos) << traced[0];
    EXPECT_EQ(logs(from, "frame send:").size(), 1u) << int(code);
  }
  const size_t from = mark();
  command({SET_ADDR, 0xA1, 0xB2, 0xC3, 0xD4});
  // The pattern names no direction, so one hit means that a single trace line holds these bytes.
  EXPECT_EQ(logs(from, "0xa1 0xb2 0xc3 0xd4").size(), 1u) << "other commands are traced in full";

  command({DEBUG_PRINT_EN, 0});
  off = mark();
  command({HAND_SHAKE});
  EXPECT_TRUE(logs(off, "frame (receive|send):").empty()) << "switched off again";
}

TEST_F(HostUnit, DebugPrintFramesAreSentOnlyWhenEnabled) {
  size_t from = mark();
  fsmDebugPrint("hello %d", 5);
  EXPECT_TRUE(sent(from).empty());

  Sys_ParaTag.en_debug_print = 1;
  from = mark();
  fsmDebugPrint("hello %d", 5);
  const auto frames = sent(from);
  ASSERT_EQ(frames.size(), 1u);
  const std::string& f = frames[0];
  // Two hex digits per byte. The frame has a fixed size whatever the text: 9 header bytes, the
  // 0x41 byte, 253 bytes of text and the checksum make 264.
  ASSERT_EQ(f.size(), 264u * 2);
  // The header in hex: start bytes EF01, address FFFFFFFF, PID 0A and LEN 00FF, which is 255 for 1
  // + 253 + 1.
  EXPECT_EQ(f.substr(0, 18), "ef01ffffffff0a00ff");
  EXPECT_EQ(f.substr(18, 18), "41" + hostwire::hex({'h', 'e', 'l', 'l', 'o', ' ', '5', 0}));

  from = mark();
  fsmDebugPrint("%s", std::string(300, 'x').c_str());
  ASSERT_EQ(sent(from).size(), 1u);
  EXPECT_EQ(sent(from)[0].size(), 264u * 2) << "text is cut to fit";
  // Skips the 18 header digits, the 2 of 0x41 and 252 characters to reach the 253rd text byte. It
  // must be the terminating zero, so 252 of the 300 characters are kept.
  EXPECT_EQ(sent(from)[0].substr(18 + 2 + 252 * 2, 2), "00");
}

}  // namespace
