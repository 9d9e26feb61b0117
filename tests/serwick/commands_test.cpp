// The boot-loader command exchange of the library, through its exported table, against a
// scripted peer on a pseudo-terminal.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "scripted_peer.h"
#include "fun_table.h"
#include "serwick.h"

using serwick_test::bytes;
using serwick_test::frame;
using serwick_test::reply;
using serwick_test::scripted_peer;
using serwick_test::table;

namespace {

// port_name points into the caller's string, so that string must live until UART_Open has read it.
// The two config bytes are filled in whatever config_len says, and a test picks only the length.
UART_PORT_CONFIG settings_for(const std::string& port, uint8_t config_len = 0) {
  UART_PORT_CONFIG c{};
  c.port_name = port.c_str();
  c.baud_rate = 115200;
  c.parity = 0;
  c.stop_bits = 1;
  c.data_bits = 8;
  c.config_len = config_len;
  c.config[0] = 0xC1;
  c.config[1] = 0xC2;
  return c;
}

// The buffer is fixed at 32 bytes, which is the output size of both digests used here, SM3 and
// SHA-256. A longer digest would write past its end.
bytes digest(const EVP_MD* md, const uint8_t* data, size_t length) {
  bytes out(32);
  unsigned size = 0;
  EVP_Digest(data, length, out.data(), &size, md, nullptr);
  return out;
}

// What the callbacks of one transfer delivered, in call order. A test hands its address over as
// the transfer's user pointer and compares the lists after the call returns.
struct recorded {
  std::vector<std::string> messages;
  std::vector<int> progress;
};

// The library passes user back unchanged, so the cast is right only when transfer() was given a
// recorded.
void SERWICK_CALL on_message(void* user, const char* text) { static_cast<recorded*>(user)->messages.push_back(text); }
void SERWICK_CALL on_progress(void* user, int32_t percent) { static_cast<recorded*>(user)->progress.push_back(percent); }

// (code, P1, P2, LEN, payload size) of one frame, for comparing sequences.
struct shape {
  uint8_t code, p1, p2;
  uint16_t len;
  // Kept apart from len because the two can differ: a fetching request has a LEN but no payload,
  // and a last program frame announces 8 while carrying 5.
  size_t payload;
  bool operator==(const shape&) const = default;
};

std::vector<shape> shapes(const std::vector<frame>& frames) {
  std::vector<shape> out;
  for (const auto& f : frames) out.push_back({f.code, f.p1, f.p2, f.len, f.payload.size()});
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of shape.
// Without it a failed comparison would print raw bytes.
void PrintTo(const shape& s, std::ostream* os) {
  char text[64];
  std::snprintf(text, sizeof text, "{%02x %02x %02x len %u payload %zu}", s.code, s.p1, s.p2, s.len, s.payload);
  *os << text;
}

// Gives each test its own running peer and an open handle. Tests replace the peer's answers, call
// the table and then inspect the frames the peer recorded.
class Commands : public ::testing::Test {
 protected:
  // The peer must be answering before a command is sent. With config_len 0, opening sends no
  // frame, so each test starts with an empty frame list and can count from zero.
  void SetUp() override {
    peer.start();
    const UART_PORT_CONFIG c = settings_for(peer.port());
    ASSERT_EQ(table().UART_Open(&c, &handle), 0u);
  }
  // GoogleTest runs this even when SetUp failed. The handle is then still null, which UART_Close
  // accepts with status 0. The port is closed before the peer member is destroyed.
  void TearDown() override { table().UART_Close(handle); }

  // The descriptor borrows the buffer and the record, so both must outlive the call that uses it.
  // Data is not const because UART_ReadMemory writes through the same field. Without a record both
  // callbacks stay null.
  UART_TRANSFER transfer(uint32_t address, bytes& data, recorded* record = nullptr) {
    UART_TRANSFER t{};
    t.address = address;
    t.data = data.data();
    t.length = static_cast<uint32_t>(data.size());
    t.user = record;
    t.on_message = record != nullptr ? on_message : nullptr;
    t.on_progress = record != nullptr ? on_progress : nullptr;
    return t;
  }

  scripted_peer peer;
  UART_HANDLE handle = nullptr;
};

}  // namespace

TEST(Table, SameTableEveryCall) {
  const UART_FUN_LIST* first = nullptr;
  const UART_FUN_LIST* second = nullptr;
  EXPECT_EQ(UART_GetFunList(&first), 0);
  EXPECT_EQ(UART_GetFunList(&second), 0);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->UART_Close(nullptr), 0u);
}

TEST(Open, MissingPortAndBusyPortStoreNoHandle) {
  const std::string missing = "/dev/serwick-no-such-port";
  UART_PORT_CONFIG c = settings_for(missing);
  // A made-up non-null handle shows that a failed open leaves the caller's variable alone;
  // starting from null would hide a library that stores null on failure. It is never passed to a
  // table function.
  auto* sentinel = reinterpret_cast<UART_HANDLE>(0x1234);
  UART_HANDLE h = sentinel;
  EXPECT_EQ(table().UART_Open(&c, &h), 2u);
  EXPECT_EQ(h, sentinel);

  // This peer is never started. Opening with config_len 0 exchanges no frames, so the bare
  // pseudo-terminal is enough.
  scripted_peer peer;
  c = settings_for(peer.port());
  UART_HANDLE first = nullptr;
  ASSERT_EQ(table().UART_Open(&c, &first), 0u);
  // The first handle still holds the port, so a second open is refused with a status other than
  // that of the missing port.
  EXPECT_EQ(table().UART_Open(&c, &h), 5u);
  EXPECT_EQ(h, sentinel);
  table().UART_Close(first);
  // Closing releases the port for the next user.
  ASSERT_EQ(table().UART_Open(&c, &first), 0u);
  table().UART_Close(first);
}

TEST(Open, ConfigureCommandOnlyWithConfigBytes) {
  scripted_peer peer;
  peer.start();
  UART_PORT_CONFIG c = settings_for(peer.port(), 0);
  UART_HANDLE h = nullptr;
  ASSERT_EQ(table().UART_Open(&c, &h), 0u);
  table().UART_Close(h);
  EXPECT_TRUE(peer.frames().empty());

  c.config_len = 1;  // LEN follows config_len, the payload is always both bytes
  ASSERT_EQ(table().UART_Open(&c, &h), 0u);
  table().UART_Close(h);
  // The count covers both sessions: none from the open with config_len 0 and exactly one from this
  // one.
  ASSERT_EQ(peer.frames().size(), 1u);
  const frame f = peer.frames()[0];
  EXPECT_EQ(f.code, 0x71);
  EXPECT_EQ(f.len, 1);
  EXPECT_EQ(f.payload, (bytes{0xC1, 0xC2}));
}

TEST(Open, FailedConfigureClosesThePort) {
  scripted_peer peer;
  // The answer is well formed for its own size, LEN 1 and one byte, so the open can fail only on
  // the length it expected.
  peer.set_answer([](const frame&) { return reply(0x71, {0}); });  // one byte where two are due
  peer.start();
  UART_PORT_CONFIG c = settings_for(peer.port(), 2);
  UART_HANDLE h = nullptr;
  EXPECT_EQ(table().UART_Open(&c, &h), UART_ERR_BAD_LENGTH);
  EXPECT_EQ(h, nullptr);
  c.config_len = 0;
  // A port still held by the failed open would give status 5 here, as in the busy-port test.
  ASSERT_EQ(table().UART_Open(&c, &h), 0u);  // not left open by the failed attempt
  table().UART_Close(h);
}

TEST_F(Commands, ResponseFaultsEndTheOperation) {
  struct fault_case {
    const char* name;
    bytes answer;  // given to BL_GET_INFO
    uint32_t status;
  };
  // The second byte of an answer is either the echoed command code or a status. With 0x14 sent,
  // 0x05 is a status and is added to UART_ERR_DEVICE. LEN is signed: 0x8024 has its top bit set
  // and so is negative. The last case is consistent in itself but brings 35 bytes where 36 were
  // asked for.
  const fault_case cases[] = {
      {"bad start byte", {0x72, 0x14, 0x00, 0x24}, UART_ERR_BAD_START},
      {"status byte in place of the code", {0x73, 0x05, 0x00, 0x00}, UART_ERR_DEVICE + 0x05},
      {"status byte 0xff", {0x73, 0xFF, 0x00, 0x00}, 0xE00080FFu},
      {"negative LEN", {0x73, 0x14, 0x80, 0x24}, UART_ERR_BAD_LENGTH},
      {"short LEN", reply(0x14, bytes(35, 0xAB)), UART_ERR_BAD_LENGTH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the previous round's answer. The lambda refers to c, which lives in the array for
    // the whole loop.
    peer.set_answer([&](const frame&) { return c.answer; });
    uint8_t info[37];
    std::memset(info, 0xAA, sizeof info);
    EXPECT_EQ(table().UART_GetChipInfo(handle, info), c.status);
  }
  // A negative LEN reads no data: the next exchange starts cleanly.
  peer.set_answer([&](const frame& f) { return peer.standard_answer(f); });
  // The preceding case also sent 35 data bytes of 0xAB. If they were still waiting on the line,
  // this exchange would take one of them for a start byte and fail.
  uint8_t info[37];
  EXPECT_EQ(table().UART_GetChipInfo(handle, info), 0u);
}

TEST_F(Commands, NegativeLenFailsACommandWithoutData) {
  // LEN 0xFFFF reads as -1. This command expects no data back, so the sign has to be checked even
  // where nothing would be read.
  peer.set_answer([](const frame&) { return bytes{0x73, 0x10, 0xFF, 0xFF}; });
  EXPECT_EQ(table().UART_SetBaud(handle, 9600), UART_ERR_BAD_LENGTH);
}

TEST_F(Commands, StatusByteDuringProgrammingStopsTheDownload) {
  // reply(0x05) puts 0x05 where the echoed 0x45 belongs, so the chip reports a status instead of
  // accepting the frame. Erase still gets its normal answer.
  peer.set_answer([&](const frame& f) { return f.code == 0x45 ? reply(0x05) : peer.standard_answer(f); });
  // 512 bytes would need four program frames of 128, so a single one in the record proves that the
  // rest were not sent.
  bytes image(512, 0x5A);
  const UART_TRANSFER t = transfer(0x08000000, image);
  EXPECT_EQ(table().UART_Download(handle, &t), 0xE0008005u);
  EXPECT_EQ(peer.frames_without_windows().back().code, 0x45);
  EXPECT_EQ(peer.frames_without_windows().size(), 2u);  // one erase, one program frame
}

TEST_F(Commands, WrongWindowBase) {
  // The window base comes back low byte first: 00 00 01 08 is 0x08010000, whatever window was
  // asked for. Execute at 0x08000000 must therefore stop after the window frame, while 0x08010000
  // matches and goes on to the run command.
  peer.set_answer([&](const frame& f) { return f.code == 0x20 ? reply(0x20, {0, 0, 0x01, 0x08}) : peer.standard_answer(f); });
  EXPECT_EQ(table().UART_Execute(handle, 0x08000000, 0, 0), UART_ERR_BAD_WINDOW);
  EXPECT_EQ(peer.frames().size(), 1u);
  EXPECT_EQ(table().UART_Execute(handle, 0x08010000, 0, 0), 0u);
  EXPECT_EQ(shapes(peer.frames()).back(), (shape{0x81, 0x00, 0x00, 0, 0}));
}

TEST_F(Commands, SetBaudTable) {
  // A speed outside the table is refused before anything reaches the line.
  EXPECT_EQ(table().UART_SetBaud(handle, 14400), 87u);
  EXPECT_TRUE(peer.frames().empty());
  const std::pair<uint32_t, bytes> speeds[] = {
      {9600, {0x00, 0x82, 0x0D}},  {19200, {0x00, 0x41, 0x07}},  {38400, {0x00, 0x20, 0x23}},
      {57600, {0x00, 0x15, 0x2D}}, {115200, {0x00, 0x0A, 0x36}},
  };
  // The peer collects at most LEN payload bytes, so receiving all three also shows that LEN was at
  // least 3. The pseudo-terminal carries bytes at any speed setting, so the peer need not follow
  // the change.
  for (const auto& [speed, payload] : speeds) {
    EXPECT_EQ(table().UART_SetBaud(handle, speed), 0u);
    EXPECT_EQ(peer.frames().back().code, 0x10);
    EXPECT_EQ(peer.frames().back().payload, payload) << speed;
  }
}

TEST_F(Commands, ChipInfo) {
  EXPECT_EQ(table().UART_GetChipInfo(handle, nullptr), 87u);
  EXPECT_TRUE(peer.frames().empty());
  uint8_t info[37];
  // The filler is neither zero nor a value the peer sends, so the final zero in info[36] must have
  // been written by the call. The peer supplies only 36 bytes, numbered from 1.
  std::memset(info, 0xAA, sizeof info);
  ASSERT_EQ(table().UART_GetChipInfo(handle, info), 0u);
  EXPECT_EQ(shapes(peer.frames()).back(), (shape{0x14, 0, 0, 36, 0}));
  for (int i = 0; i < 36; ++i) EXPECT_EQ(info[i], i + 1);
  EXPECT_EQ(info[36], 0);
}

TEST_F(Commands, RangeAcrossAWindowBoundaryBecomesTwoPieces) {
  bytes image(256);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
  // 0x08010000 - 0x0800FF80 is 128, so the 256 bytes split evenly at the window boundary. A window
  // frame carries the upper half of the address in P1 and P2, the other frames the lower half.
  const UART_TRANSFER t = transfer(0x0800FF80, image);
  ASSERT_EQ(table().UART_Download(handle, &t), 0u);
  // All erasing comes before any programming. Each phase walks both pieces again and selects the
  // window anew for each, which gives four window frames.
  const std::vector<shape> expected{
      {0x20, 0x08, 0x00, 4, 0}, {0x43, 0xFF, 0x80, 0, 0},   {0x20, 0x08, 0x01, 4, 0}, {0x43, 0x00, 0x00, 0, 0},
      {0x20, 0x08, 0x00, 4, 0}, {0x45, 0xFF, 0x80, 128, 128}, {0x20, 0x08, 0x01, 4, 0}, {0x45, 0x00, 0x00, 128, 128},
  };
  EXPECT_EQ(shapes(peer.frames()), expected);
  const auto frames = peer.frames();
  EXPECT_EQ(frames[5].payload, bytes(image.begin(), image.begin() + 128));
  EXPECT_EQ(frames[7].payload, bytes(image.begin() + 128, image.end()));
}

TEST_F(Commands, FullWindowIsOnePiece) {
  bytes image(65536, 0x11);
  // The range ends exactly at 0x08030000. A split that went wrong at the boundary would add an
  // empty piece and show up as an extra window frame.
  const UART_TRANSFER t = transfer(0x08020000, image);
  ASSERT_EQ(table().UART_Download(handle, &t), 0u);
  size_t windows = 0, erases = 0, programs = 0;
  uint32_t next = 0;
  for (const auto& f : peer.frames()) {
    windows += f.code == 0x20;
    erases += f.code == 0x43;
    if (f.code == 0x45) {
      // P1 and P2 are the offset within the window. It advances by 128 per frame from 0 to 0xFF80,
      // so a skipped, repeated or reordered frame fails here.
      EXPECT_EQ((uint32_t{f.p1} << 8 | f.p2), next);
      next += 128;
      ++programs;
    }
  }
  EXPECT_EQ(windows, 2u);  // one per phase
  EXPECT_EQ(erases, 128u);
  EXPECT_EQ(programs, 512u);
}

TEST_F(Commands, LastFrameLengths) {
  bytes image(133, 0x42);  // one full frame and a remainder of 5
  UART_TRANSFER t = transfer(0x08000000, image);
  ASSERT_EQ(table().UART_Download(handle, &t), 0u);
  // The program frame announces 8 bytes for the 5 it carries. The peer waits for the missing three
  // until the line goes quiet, then records what really came.
  auto last = peer.frames().back();
  EXPECT_EQ(last.code, 0x45);
  EXPECT_EQ(last.len, 8);
  EXPECT_EQ(last.payload.size(), 5u);

  // The same image written to memory: the remainder starts at offset 128, and here LEN is the true
  // count of 5.
  t.address = 0x20000000;
  ASSERT_EQ(table().UART_WriteMemory(handle, &t), 0u);
  last = peer.frames().back();
  EXPECT_EQ(last.code, 0x31);
  EXPECT_EQ((uint32_t{last.p1} << 8 | last.p2), 128u);
  EXPECT_EQ(last.len, 5);
  EXPECT_EQ(last.payload, bytes(5, 0x42));
}

TEST_F(Commands, ErasePageCounts) {
  // Pages are 512 bytes and a started page counts whole, so 513 bytes need two erases and 1 byte
  // needs one.
  for (const auto& [length, pages] : {std::pair<size_t, size_t>{512, 1}, {513, 2}, {1, 1}, {1024, 2}}) {
    bytes image(length, 0);
    const UART_TRANSFER t = transfer(0x08004000, image);
    // The peer keeps frames from all rounds, so only those after this index belong to the current
    // download.
    const size_t before = peer.frames().size();
    ASSERT_EQ(table().UART_Download(handle, &t), 0u);
    size_t erases = 0;
    const auto frames = peer.frames();
    for (size_t i = before; i < frames.size(); ++i) erases += frames[i].code == 0x43;
    EXPECT_EQ(erases, pages) << length;
  }
}

TEST_F(Commands, DownloadMessagesAndProgress) {
  recorded record;
  bytes image(640, 0);
  const UART_TRANSFER t = transfer(0x08000000, image, &record);
  ASSERT_EQ(table().UART_Download(handle, &t), 0u);
  EXPECT_EQ(record.messages, (std::vector<std::string>{"\xB2\xC1\xB3\xFD\xB4\xFA\xC2\xEB...",
                                                       "\xCF\xC2\xD4\xD8\xB4\xFA\xC2\xEB..."}));
  // Erase: pages of 512 and 128 bytes; program: five frames of 128.
  EXPECT_EQ(record.progress, (std::vector<int>{80, 100, 100, 20, 40, 60, 80, 100, 100}));

  // Without on_progress there are no messages either; the caller's descriptor stays as it was.
  record = {};
  UART_TRANSFER quiet = transfer(0x08000000, image, &record);
  quiet.on_progress = nullptr;
  // A copy taken before the call; memcmp then covers every field, including those the library
  // might have advanced while working through the range.
  const UART_TRANSFER before = quiet;
  ASSERT_EQ(table().UART_Download(handle, &quiet), 0u);
  EXPECT_TRUE(record.messages.empty());
  EXPECT_EQ(std::memcmp(&before, &quiet, sizeof quiet), 0);
}

TEST_F(Commands, ReadMemory) {
  bytes out(300, 0);
  // 64 bytes remain before 0x08010000. The other 236 lie in the next window and split into 128 and
  // 108.
  const UART_TRANSFER t = transfer(0x0800FFC0, out);
  ASSERT_EQ(table().UART_ReadMemory(handle, &t), 0u);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], peer.memory(0x0800FFC0 + static_cast<uint32_t>(i))) << i;
  const auto reads = shapes(peer.frames_without_windows());
  EXPECT_EQ(reads, (std::vector<shape>{{0x30, 0xFF, 0xC0, 64, 0}, {0x30, 0x00, 0x00, 128, 0}, {0x30, 0x00, 0x80, 108, 0}}));

  // The length stays 300, so the chip still sends everything and the library must take it off the
  // line without storing it.
  UART_TRANSFER discard = t;
  discard.data = nullptr;  // only consumes the data
  EXPECT_EQ(table().UART_ReadMemory(handle, &discard), 0u);
}

TEST_F(Commands, VerifyComparesSm3Digests) {
  bytes image(1000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
  bytes chip = image;
  // The digest is computed from chip at the moment of the request. Changing chip between two calls
  // therefore changes the next answer without installing a new function.
  peer.set_answer([&](const frame& f) {
    return f.code == 0x83 ? reply(0x83, digest(EVP_sm3(), chip.data(), chip.size())) : peer.standard_answer(f);
  });
  const UART_TRANSFER t = transfer(0x08001000, image);
  EXPECT_EQ(table().UART_Verify(handle, &t), 0u);
  EXPECT_EQ(shapes(peer.frames()), (std::vector<shape>{{0x82, 0, 0, 9, 9}, {0x83, 0, 0, 32, 0}}));
  // Address and length travel high byte first: 0x08001000, then 1000 as 00 00 03 E8, then a zero
  // byte.
  EXPECT_EQ(peer.frames()[0].payload, (bytes{0x08, 0x00, 0x10, 0x00, 0x00, 0x00, 0x03, 0xE8, 0x00}));
  // One flipped bit in the last byte also proves that the digest covers the whole range. The
  // mismatch has its own status, distinct from those of a failed exchange.
  chip[999] ^= 1;
  EXPECT_EQ(table().UART_Verify(handle, &t), 0xFFFFFFFFu);
}

TEST_F(Commands, HeaderBlock) {
  UART_HEADER header{};
  header.word_0 = 0x11223344;
  header.word_24 = 0xA1A2A3A4;
  for (uint32_t i = 0; i < 8; ++i) header.words_32[i] = 0x01010101u * (i + 1);
  header.word_504 = 0xCAFEBABE;
  header.word_508 = 0x0BADF00D;
  bytes block64(256);
  for (size_t i = 0; i < 256; ++i) block64[i] = static_cast<uint8_t>(255 - i);
  // The second round passes no block, so bytes 64 to 319 must keep the 0xFF filler.
  for (const bool with_block : {true, false}) {
    header.block_64 = with_block ? block64.data() : nullptr;
    ASSERT_EQ(table().UART_WriteHeader(handle, 0xDEADBEEF, &header), 0u);
    const frame f = peer.frames().back();
    ASSERT_EQ(f.code, 0x46);
    ASSERT_EQ(f.payload.size(), 512u);
    // Every byte that no field covers is expected as 0xFF.
    bytes expected(512, 0xFF);
    auto le = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) expected[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    le(0, header.word_0);
    le(24, header.word_24);
    for (int i = 0; i < 8; ++i) le(32 + 4 * i, header.words_32[i]);
    if (with_block) std::copy(block64.begin(), block64.end(), expected.begin() + 64);
    le(504, header.word_504);
    le(508, header.word_508);
    // The digest lies inside the block it covers. Bytes 320 to 351 must be zero while hashing, and
    // the other fields must already be in place; only then does the digest replace the zeros.
    std::fill(expected.begin() + 320, expected.begin() + 352, 0);
    const bytes sha = digest(EVP_sha256(), expected.data(), expected.size());
    std::copy(sha.begin(), sha.end(), expected.begin() + 320);
    EXPECT_EQ(f.payload, expected);
  }
}

TEST_F(Commands, DisBootLoadsRunsAndReadsTheRoutine) {
  struct result_case {
    uint32_t word;
    uint32_t status;
  };
  for (const auto& c : {result_case{0x55AA55AA, 0}, {0x12345678, UART_ERR_NOT_CP_TESTED}, {0, 0}}) {
    // Serves the result word low byte first at 0x20003000 and 0xEE elsewhere, so a word read from
    // a wrong address cannot pass for the success value 0x55AA55AA.
    peer.memory = [&](uint32_t a) { return a >= 0x20003000 && a < 0x20003004 ? static_cast<uint8_t>(c.word >> (8 * (a - 0x20003000))) : uint8_t{0xEE}; };
    const size_t before = peer.frames().size();
    EXPECT_EQ(table().UART_DisBoot(handle), c.status) << std::hex << c.word;
    const auto all = peer.frames();
    const std::vector<frame> run(all.begin() + static_cast<long>(before), all.end());
    // The routine is 504 bytes, three frames of 128 and one of 120, written to 0x20002000 and run
    // there. Then 512 bytes are read from 0x20003000. The window is selected again before the
    // write, the run and the read.
    const std::vector<shape> expected{
        {0x20, 0x20, 0x00, 4, 0},   {0x31, 0x20, 0x00, 128, 128}, {0x31, 0x20, 0x80, 128, 128},
        {0x31, 0x21, 0x00, 128, 128}, {0x31, 0x21, 0x80, 120, 120}, {0x20, 0x20, 0x00, 4, 0},
        {0x81, 0x20, 0x00, 0, 0},   {0x20, 0x20, 0x00, 4, 0},     {0x30, 0x30, 0x00, 128, 0},
        {0x30, 0x30, 0x80, 128, 0}, {0x30, 0x31, 0x00, 128, 0},   {0x30, 0x31, 0x80, 128, 0},
    };
    ASSERT_EQ(shapes(run), expected);
    // The routine's first instruction words are code, not padding.
    EXPECT_NE(run[1].payload[0] | run[1].payload[1], 0);
  }
}

TEST_F(Commands, ShortAnswersFailAndCopyNothing) {
  // Each case cuts one answer (the n-th to a command) after `keep` bytes; the rest never comes,
  // and the operation must fail with the timeout code after the answer's deadline.
  struct cut_case {
    const char* name;
    uint8_t code;
    int occurrence;
    size_t keep;
    std::function<uint32_t()> run;
  };
  bytes read_back(256, 0xEE);
  bytes image(1024, 0x5A);
  // keep counts from the start byte, so 4 + 100 means the four header bytes and 100 of the 128
  // data bytes. The 1024-byte image spans two pages, which is what makes a second erase answer
  // available to cut.
  const cut_case cases[] = {
      {"read answer cut in its data", 0x30, 2, 4 + 100,
       [&] {
         const UART_TRANSFER r = transfer(0x20000000, read_back);
         return table().UART_ReadMemory(handle, &r);
       }},
      {"program answer without its last byte", 0x45, 1, 3,
       [&] {
         const UART_TRANSFER d = transfer(0x08000000, image);
         return table().UART_Download(handle, &d);
       }},
      {"erase answer without its LEN", 0x43, 2, 2,
       [&] {
         const UART_TRANSFER d = transfer(0x08000000, image);
         return table().UART_Download(handle, &d);
       }},
      {"digest cut by one byte", 0x83, 1, 4 + 31,
       [&] {
         const UART_TRANSFER v = transfer(0x08000000, image);
         return table().UART_Verify(handle, &v);
       }},
      {"digest start answer short", 0x82, 1, 3,
       [&] {
         const UART_TRANSFER v = transfer(0x08000000, image);
         return table().UART_Verify(handle, &v);
       }},
      // The chip's result says failure; two of its bytes and two stale ones would read as success.
      {"DisBoot result cut", 0x30, 1, 4 + 2, [&] { return table().UART_DisBoot(handle); }},
      {"DisBoot run answer short", 0x81, 1, 1, [&] { return table().UART_DisBoot(handle); }},
  };
  // Outside the result word each address reads as its own low byte, so the bytes expected in
  // read_back follow from their index.
  peer.memory = [](uint32_t a) {
    return a >= 0x20003000 && a < 0x20003004 ? static_cast<uint8_t>(0x12345678u >> (8 * (a - 0x20003000))) : uint8_t(a);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts again for each case, since the occurrence is counted within one operation.
    int seen = 0;
    peer.set_answer([&](const frame& f) {
      bytes out = peer.standard_answer(f);
      if (f.code == c.code && ++seen == c.occurrence) out.resize(c.keep);
      return out;
    });
    EXPECT_EQ(c.run(), 1460u);
  }
  // The read's first frame arrived whole; the cut frame left the caller's bytes as they were.
  for (size_t i = 0; i < 128; ++i) ASSERT_EQ(read_back[i], uint8_t(0x20000000 + i)) << i;
  for (size_t i = 128; i < 256; ++i) ASSERT_EQ(read_back[i], 0xEE) << i;
}
