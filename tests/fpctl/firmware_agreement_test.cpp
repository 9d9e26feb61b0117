// The client's codec and the lock's own frame functions must agree byte for byte: the checksum
// table is chosen once for every host and device.
#include <gtest/gtest.h>

#include <random>

#include "host_codec.h"
// The lock's header names its layout constants as macros; it comes last, and the client's
// names that it would shadow are not used below.
#include "host_frame.h"

namespace {

TEST(FpctlFirmwareAgreement, ChecksumOverEveryByteAndRandomRuns) {
  for (unsigned b = 0; b < 256; b++) {
    const u8 one = static_cast<u8>(b);
    ASSERT_EQ(fpctl::frame_crc(&one, 1), fsmCRC(&one, 1)) << b;
  }
  std::mt19937 rng(7);
  for (int run = 0; run < 200; run++) {
    std::vector<u8> data(rng() % 300);
    for (auto& d : data) d = static_cast<u8>(rng());
    ASSERT_EQ(fpctl::frame_crc(data.data(), data.size()), fsmCRC(data.data(), static_cast<u32>(data.size())));
  }
}

TEST(FpctlFirmwareAgreement, FramesBuiltAlikeAndReadBack) {
  std::mt19937 rng(11);
  for (size_t len : {size_t{0}, size_t{1}, size_t{2}, size_t{34}, size_t{254}, size_t{255}}) {
    std::vector<u8> payload(len);
    for (auto& p : payload) p = static_cast<u8>(rng());
    const u32 address = static_cast<u32>(rng());
    u8 lock_frame[FRAME_BUFF_SIZE];
    u8 source[256] = {};  // never a null pointer, even for no payload
    std::copy(payload.begin(), payload.end(), source);
    const u16 n = frameSetPackTmp(static_cast<u16>(len), source, 0x07, lock_frame, address);
    const auto client_frame = fpctl::build_frame(address, 0x07, payload);
    ASSERT_EQ(std::vector<u8>(lock_frame, lock_frame + n), client_frame) << len;

    fpctl::FrameReader reader;
    reader.feed(lock_frame, n);
    auto f = reader.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->address, address);
    EXPECT_EQ(f->payload, payload);
  }
}

}  // namespace
