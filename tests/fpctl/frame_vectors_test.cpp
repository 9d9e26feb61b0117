// The client's codec against frames written out byte by byte (requests and replies as the lock's
// line carries them) and against the tests' own codec, whose checksum is computed bit by bit:
// a wrong checksum table, byte order or length field in the client shows here.
#include <gtest/gtest.h>

#include <random>

#include "host_codec.h"
#include "host_wire.h"

namespace {

struct Vector {
  const char* what;
  uint32_t address;
  uint8_t pid;
  std::vector<uint8_t> payload;
  const char* frame;  // the whole frame, checksum last
};

// In these frames the two bytes before the payload count the payload and the checksum together:
// the handshake request's one byte gives 0002, the ten bytes of the board configuration reply give
// 000b.
const Vector kVectors[] = {
    {"handshake request", 0x00000000, 0x01, {0x23}, "ef01000000000100022313"},
    {"handshake reply", 0xFFFFFFFF, 0x07, {0x23, 0x00}, "ef01ffffffff070003230066"},
    {"protocol switch request", 0x00000000, 0x01, {0x27, 0x02, 0x00}, "ef01000000000100042702009d"},
    {"board configuration reply", 0xFFFFFFFF, 0x07, {0x37, 0x01, 0x21, 0x43, 0x12, 0x34, 0x05, 0x66, 0x77, 0x88},
     "ef01ffffffff07000b37012143123405667788a9"},
    {"data acknowledgement to an address", 0x12345678, 0x09, {0x00, 0x01, 0x00}, "ef0112345678090004000100cd"},
};

TEST(FpctlFrameVectors, BuiltAndReadBackByteForByte) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.what);
    const auto built = fpctl::build_frame(v.address, v.pid, v.payload);
    EXPECT_EQ(fpctl::to_hex(built), v.frame);
    // The tests' own codec has to give the same written-out frame, since the tests below use it as
    // their reference.
    EXPECT_EQ(hostwire::hex(hostwire::frame(v.address, v.pid, v.payload)), v.frame);

    const auto wire = hostwire::unhex(v.frame);
    // The checksum covers the whole frame but its last byte, the leading ef01 included.
    EXPECT_EQ(fpctl::frame_crc(wire.data(), wire.size() - 1), wire.back());
    fpctl::FrameReader reader;
    reader.feed(wire.data(), wire.size());
    const auto f = reader.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->address, v.address);
    EXPECT_EQ(f->pid, v.pid);
    EXPECT_EQ(f->payload, v.payload);
  }
}

TEST(FpctlFrameVectors, ChecksumAgreesWithTheBitwiseOneOverEveryByteAndRandomRuns) {
  for (unsigned b = 0; b < 256; b++) {
    const uint8_t one = static_cast<uint8_t>(b);
    ASSERT_EQ(fpctl::frame_crc(&one, 1), hostwire::crc8(&one, 1)) << b;
  }
  std::mt19937 rng(7);
  // The seed is fixed, so each run of the test sees the same data. Lengths go from 0 to 299, which
  // takes in the empty run and runs longer than 255 bytes.
  for (int run = 0; run < 200; run++) {
    std::vector<uint8_t> data(rng() % 300);
    for (auto& d : data) d = static_cast<uint8_t>(rng());
    ASSERT_EQ(fpctl::frame_crc(data.data(), data.size()), hostwire::crc8(data)) << data.size();
  }
}

TEST(FpctlFrameVectors, FramesOfEveryLengthAgreeWithTheTestCodec) {
  std::mt19937 rng(11);
  // The lengths sit around the edges of the length field: no payload still counts 1 for the
  // checksum, 254 bytes give 0x00FF, and 255 give 0x0100, the first here to need the high byte.
  for (size_t len : {size_t{0}, size_t{1}, size_t{2}, size_t{34}, size_t{254}, size_t{255}}) {
    SCOPED_TRACE(len);
    std::vector<uint8_t> payload(len);
    for (auto& p : payload) p = static_cast<uint8_t>(rng());
    const uint32_t address = static_cast<uint32_t>(rng());
    const auto expected = hostwire::frame(address, 0x07, payload);
    ASSERT_EQ(fpctl::build_frame(address, 0x07, payload), expected);

    fpctl::FrameReader reader;
    reader.feed(expected.data(), expected.size());
    const auto f = reader.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->address, address);
    EXPECT_EQ(f->payload, payload);
  }
}

}  // namespace
