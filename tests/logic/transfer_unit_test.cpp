// The three transfer state machines driven frame by frame: the test thread is the CPU, the
// engine's image and download buffers are the test's own (the delivered engine binding has none).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <numeric>
#include <string>

#include "board.h"
#include "bsp_board.h"
#include "fp_workflow.h"
#include "host_config.h"
#include "host_frame.h"
#include "host_fsm.h"
#include "host_wire.h"
#include "host_transfer.h"
#include "lock_task.h"
#include "qvfp.h"
#include "sys_para.h"
#include "uart_pc.h"

using hostwire::Bytes;

// The dispatcher reaches the debug commands through weak references, which alone do not pull
// them out of the firmware library.
__attribute__((used)) static void (*const keep_debug_commands)(void) = fsmDebugMatchAfterDownLoad;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The engine's buffers, in place of the binding's (linked with --wrap).
namespace {
// Empty means the engine has no image. The upload gets a pointer straight into this vector, so a
// test must not change it while an upload is running.
Bytes image;
int image_requests = -1;  // engine index of the last image request
Bytes download;
std::string download_name;
s32 save_result = 0;
s32 match_result = 0;
int engine_takes = 0;
s32 id_status = 0;  // what the library says of an id: 0 free, 1 enrolled, <0 it failed
}  // namespace

extern "C" {
// The linker's --wrap option sends calls to sensor_get_upload_image_buf here. The index is
// recorded before the empty check, so the kind mapping can be tested without an image.
s32 __wrap_sensor_get_upload_image_buf(u8 idx, u8** dst, u32* width, u32* height) {
  image_requests = idx;
  if (image.empty()) return -1;
  *dst = image.data();
  // The four bytes of width and height all differ, so swapped bytes or swapped fields would show
  // in the reply.
  if (width) *width = 0x0102;
  if (height) *height = 0x0304;
  return static_cast<s32>(image.size());
}
s32 __wrap_sensor_get_download_buf(const char* name, u8** dst, u32 size) {
  download_name = name;
  // The buffer gets exactly the announced size and starts zeroed, so bytes the firmware fails to
  // store differ from the test pattern. The pointer handed out holds until the next request
  // resizes the vector.
  download.assign(size, 0);
  *dst = download.data();
  return 1;
}
s32 __wrap_sensor_save_download_buf(void) {
  // Counts how often the firmware hands over a block, which lets tests tell a refusal before the
  // engine from a failure reported by it.
  engine_takes++;
  return save_result;
}
s32 __wrap_sensor_authenticate_image_testing(void) { return match_result; }
s32 __wrap_sensor_enroll_image_testing(u8) { return match_result; }
s32 __wrap_qvfp_get_enrollid_status(u32) { return id_status; }
}

namespace {

// Counts up from 1 and wraps after 255, so neighbouring packets carry different data.
Bytes pattern(size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), uint8_t{1});
  return b;
}

class TransferUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board_.power_on());
    lock_queue_create();
    uartInit(57600);
    fsmInit();
    // Of these 32 bytes, two go to the index and one to the checksum, leaving the 29 data bytes
    // that the packet sizes in these tests build on.
    Frame_Data_Size = 32;
    g_packet_type = TYPE_UART_PACKAGE;
    image.clear();
    image_requests = -1;
    download.clear();
    save_result = 0;
    match_result = 0;
    engine_takes = 0;
    id_status = 0;
  }

  // A frame from the host as the board layer hands it over, then the lock task's queue drained.
  void host(const Bytes& frame) {
    // The length is passed as one byte, so a frame must stay below 256 bytes. The largest packet
    // built here has 9 header bytes, 2 index bytes, 29 data bytes and a checksum, 41 in all.
    qvFsmTask_v2(frame.data(), static_cast<uint8_t>(frame.size()));
    drain();
  }
  void drain() {
    // The queue is checked again after each call, so work queued by a running call is done too.
    // The entry is copied out before it runs, so it does not depend on its queue slot staying
    // untouched.
    while (!isEmpty(lock_q)) {
      const auto call = frontAndDequeue(lock_q)->async_call;
      call.func(call.param);
    }
  }
  // Frames the lock sent since the previous call.
  std::vector<hostwire::Frame> sent() {
    auto f = hostwire::sent_frames(board_.trace().lines(), seen_);
    // Moving the mark forward is why some tests call sent() and drop the result: it skips frames
    // they have no interest in.
    seen_ = board_.trace().lines().size();
    return f;
  }

  sim::Board board_{sim::BoardOptions{}};
  size_t seen_ = 0;
};

// Needs at least the two index bytes in the payload; a packet with nothing after them gives empty
// data.
Bytes data_of(const hostwire::Frame& f) { return Bytes(f.payload.begin() + 2, f.payload.end()); }
uint16_t index_of(const hostwire::Frame& f) { return static_cast<uint16_t>(f.payload[0] << 8 | f.payload[1]); }

// Image length -> the PIDs and data sizes of its packets, with 29 data bytes per full packet.
struct Cut {
  size_t length;
  std::vector<std::pair<uint8_t, size_t>> packets;
};

class UploadCuts : public TransferUnit, public ::testing::WithParamInterface<Cut> {};

TEST_P(UploadCuts, EachPacketWaitsForTheAcknowledgementOfThePreviousOne) {
  const Cut& cut = GetParam();
  image = pattern(cut.length);
  host(hostwire::command({0x0a, 1}));
  auto reply = sent();
  ASSERT_GE(reply.size(), 2u);
  // The length is compared with a single byte after two zero bytes, which holds only for images
  // shorter than 256 bytes.
  EXPECT_THAT(reply[0].payload, ElementsAre(0x0a, 0x00, 0, 0, cut.length, 0x01, 0x02, 0x03, 0x04));
  EXPECT_EQ(image_requests, 2) << "kind 1 is the engine's image 2";
  EXPECT_EQ(g_fsm_state, STATE_UPLOAD);

  Bytes received;
  for (size_t i = 0; i < cut.packets.size(); i++) {
    // The first packet comes along with the command's reply; each later one must have been
    // triggered by the acknowledgement at the end of the previous round. If none was sent, at(0)
    // throws and the test fails.
    const hostwire::Frame p = i == 0 ? reply[1] : sent().at(0);
    EXPECT_EQ(p.pid, cut.packets[i].first) << "packet " << i;
    EXPECT_EQ(index_of(p), i);
    EXPECT_EQ(data_of(p).size(), cut.packets[i].second);
    const Bytes d = data_of(p);
    received.insert(received.end(), d.begin(), d.end());
    EXPECT_EQ(g_fsm_state, STATE_UPLOAD);
    host(hostwire::data_ack(static_cast<uint16_t>(i), 0x00));
  }
  EXPECT_EQ(received, image);
  EXPECT_TRUE(sent().empty()) << "the acknowledgement of the last packet ends the upload";
  EXPECT_EQ(g_fsm_state, STATE_IDLE);
}

// 58 is exactly two full packets, so the second one must already carry the last-packet PID 0x08,
// with no empty packet after it. 59 spills one byte into a third packet, and 10 makes the first
// packet the last one as well.
INSTANTIATE_TEST_SUITE_P(Lengths, UploadCuts,
                         ::testing::Values(Cut{58, {{0x02, 29}, {0x08, 29}}},
                                           Cut{59, {{0x02, 29}, {0x02, 29}, {0x08, 1}}},
                                           Cut{10, {{0x08, 10}}}));

TEST_F(TransferUnit, UploadKindsMapToTheEngineImagesAndUnknownKindsAreRefused) {
  const int expected[] = {-1, 2, 0, 1, 4, 5, 6, -1};
  for (uint8_t kind = 0; kind <= 7; kind++) {
    // Reset for each kind, so that -1 for kinds 0 and 7 proves the engine was not asked at all.
    // The reply cannot show this, as it is the same for a missing image.
    image_requests = -1;
    host(hostwire::command({0x0a, kind}));
    EXPECT_EQ(image_requests, expected[kind]) << "kind " << int(kind);
    auto r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_THAT(r[0].payload, ElementsAre(0x0a, 0x0f, 0, 0, 0, 0, 0, 0, 0)) << "no image: PS_UP_IMG_ERR";
    EXPECT_EQ(g_fsm_state, STATE_IDLE);
  }
}

TEST_F(TransferUnit, UploadAcknowledgementOfAnotherIndexSendsTheCurrentPacketAgain) {
  image = pattern(59);
  host(hostwire::command({0x0a, 1}));
  sent();
  host(hostwire::data_ack(0, 0x00));
  ASSERT_EQ(index_of(sent().at(0)), 1);
  // Packet 1 is now outstanding, so a second acknowledgement of 0 is stale. It must neither
  // advance to packet 2 nor be ignored.
  host(hostwire::data_ack(0, 0x00));
  auto again = sent();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(index_of(again[0]), 1);
  EXPECT_EQ(data_of(again[0]), Bytes(image.begin() + 29, image.begin() + 58));
}

TEST_F(TransferUnit, HostAbortsAreEchoedAndOtherStatusesKeepWaiting) {
  // The second round also shows that a new upload can start after an abort.
  for (uint8_t abort : {0x0f, 0x0d}) {
    image = pattern(59);
    host(hostwire::command({0x0a, 1}));
    sent();
    host(hostwire::data_ack(0, 0x01));  // neither OK nor an abort: still waiting
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(g_fsm_state, STATE_UPLOAD);
    host(hostwire::data_ack(0, abort));
    auto r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].pid, hostwire::kAck);
    EXPECT_THAT(r[0].payload, ElementsAre(0x0a, abort, 0, 0, 0));
    EXPECT_EQ(g_fsm_state, STATE_IDLE);
  }
}

TEST_F(TransferUnit, UploadGivesUpAfterFiveTimeoutsInARow) {
  image = pattern(40);
  host(hostwire::command({0x0a, 1}));
  ASSERT_EQ(sent().size(), 2u);
  int resent = 0;
  for (int i = 0; i < 5 && g_fsm_state == STATE_UPLOAD; i++) {
    // 2.9 s must be too short and 2.9 + 0.2 = 3.1 s long enough, which places the time-out between
    // the two.
    platform_msleep(2900);
    fsmUpLoadTask();  // an idle poll before the time-out changes nothing
    EXPECT_TRUE(sent().empty());
    platform_msleep(200);
    fsmUpLoadTask();  // the time-out
    fsmUpLoadTask();  // sends again while tries are left
    for (auto& f : sent()) {
      if (f.pid == hostwire::kAck) {
        EXPECT_THAT(f.payload, ElementsAre(0x0a, 0x26, 0, 0, 0));
      } else {
        EXPECT_EQ(index_of(f), 0);
        resent++;
      }
    }
  }
  // Four time-outs each bring packet 0 again; the fifth brings the 0x26 reply instead and returns
  // to idle.
  EXPECT_EQ(resent, 4);
  EXPECT_EQ(g_fsm_state, STATE_IDLE);
}

TEST_F(TransferUnit, AnyCommandThatSetsIdleEndsAnUpload) {
  image = pattern(59);
  host(hostwire::command({0x0a, 1}));
  sent();
  host(hostwire::command({0x53}));  // DEBUG_RECEIVE_DATA
  EXPECT_THAT(sent().at(0).payload, ElementsAre(0x53, 0x00));
  // Had the upload survived, this acknowledgement would have brought packet 1.
  host(hostwire::data_ack(0, 0x00));
  EXPECT_TRUE(sent().empty());
}

// Builds a data packet as the host sends it, with the index high byte first in front of the data.
Bytes packet(uint8_t pid, uint16_t index, const Bytes& data) {
  Bytes p = {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
  p.insert(p.end(), data.begin(), data.end());
  return hostwire::frame(hostwire::kAnyDevice, pid, p);
}

TEST_F(TransferUnit, DownloadStoresEachPacketOnceAndAcknowledgesRepeats) {
  // 60 bytes split into 29 + 29 + 2, so the download needs packets 0 and 1 and a short last packet
  // 2.
  const Bytes block = pattern(60);
  host(hostwire::command({0x0b, 0, 0, 60}));
  EXPECT_THAT(sent().at(0).payload, ElementsAre(0x0b, 0x00));
  EXPECT_EQ(download_name, "raw_image.bmp");
  EXPECT_EQ(g_fsm_state, STATE_DOWNLOAD);

  const Bytes first(block.begin(), block.begin() + 29), second(block.begin() + 29, block.begin() + 58),
      last(block.begin() + 58, block.end());
  // The order matters, since each step relies on the progress made by those before it. After
  // packets 0 and 1, 58 bytes are stored; three more would make 61, past the announced 60, so that
  // packet is refused and index 2 stays open for the real last packet.
  struct Step {
    Bytes frame;
    Bytes ack;
  } steps[] = {
      {packet(0x02, 0, first), {0, 0, 0x00}},
      {packet(0x02, 0, first), {0, 0, 0x00}},   // sent again: acknowledged, stored once
      {packet(0x02, 5, second), {0, 5, 0x27}},  // out of sequence
      {packet(0x02, 1, second), {0, 1, 0x00}},
      {packet(0x02, 2, Bytes(3, 0xAA)), {0, 2, 0x27}},  // would run past the announced length
      // Shorter than its index: refused, its "index" echoed from the packet (here its checksum).
      {hostwire::frame(hostwire::kAnyDevice, 0x02, {0}), {0, 0xC0, 0x27}},
      {packet(0x08, 2, last), {0, 2, 0x00}},
  };
  for (const auto& s : steps) {
    host(s.frame);
    auto r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].pid, hostwire::kDataAck);
    EXPECT_EQ(r[0].payload, s.ack);
  }
  // Equality also proves that the repeated packet was not stored twice and that the refused ones
  // left nothing behind.
  EXPECT_EQ(download, block);
  EXPECT_EQ(g_fsm_state, STATE_IDLE);

  // Outside the download a packet gets no answer.
  host(packet(0x02, 3, first));
  EXPECT_TRUE(sent().empty());

  // The block is held for one debug command.
  match_result = 0x10203;
  host(hostwire::command({0x46}));
  // Only the low 16 bits of the engine's result are in the reply: 0x10203 arrives as 0x02 0x03.
  EXPECT_THAT(sent().at(0).payload, ElementsAre(0x46, 0x00, 0x02, 0x03));
  host(hostwire::command({0x46}));
  EXPECT_THAT(sent().at(0).payload, ElementsAre(0x46, 0x03, 0, 0)) << "consumed by the first";
  EXPECT_EQ(engine_takes, 1);
}

TEST_F(TransferUnit, LastPacketBeforeTheBlockIsCompleteEndsTheDownloadIncomplete) {
  host(hostwire::command({0x0b, 0, 0, 60}));
  sent();
  // Only 29 of the 60 announced bytes have arrived. The packet itself is acknowledged as good and
  // the state returns to idle, but the block does not count as downloaded, so the debug command
  // finds none.
  host(packet(0x08, 0, pattern(29)));
  auto r = sent();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_THAT(r[0].payload, ElementsAre(0, 0, 0x00));
  EXPECT_EQ(g_fsm_state, STATE_IDLE);
  host(hostwire::command({0x46}));
  EXPECT_THAT(sent().at(0).payload, ElementsAre(0x46, 0x03, 0, 0));
}

// The engine's result 1 gives status 0x25, while 0 and a bad image both give 0x03. That is also
// the answer when no block is left, so the status cannot tell these apart; the count of three
// takes, one per case, shows that the second request of each round did not reach the engine.
TEST_F(TransferUnit, EnrolmentStepOnADownloadedBlockConsumesIt) {
  struct Case {
    s32 engine;
    uint8_t status;
  } cases[] = {{1, 0x25}, {0, 0x03}, {ERROR_BAD_IMAGE, 0x03}};
  for (const auto& c : cases) {
    host(hostwire::command({0x0b, 0, 0, 4}));
    host(packet(0x08, 0, {1, 2, 3, 4}));
    sent();
    match_result = c.engine;
    host(hostwire::command({0x45, 0, 3, 0}));
    EXPECT_THAT(sent().at(0).payload, ElementsAre(0x45, c.status)) << c.engine;
    host(hostwire::command({0x45, 0, 3, 0}));
    EXPECT_THAT(sent().at(0).payload, ElementsAre(0x45, 0x03)) << "no block left";
  }
  EXPECT_EQ(engine_takes, 3);
}

// The id is checked before the block is handed over, hence no takes at the end. The engine result
// is set to 1 so that a step which did run would answer 0x25 and not the expected refusal.
TEST_F(TransferUnit, EnrolmentStepOnADownloadedBlockIsRefusedForATakenIdOrAFailingLibrary) {
  struct Case {
    s32 id_status;
    uint8_t status;
  } cases[] = {{1, 0x24}, {-1, 0x36}};
  for (const auto& c : cases) {
    id_status = c.id_status;
    host(hostwire::command({0x0b, 0, 0, 4}));
    host(packet(0x08, 0, {1, 2, 3, 4}));
    sent();
    match_result = 1;
    host(hostwire::command({0x45, 0, 3, 0}));
    EXPECT_THAT(sent().at(0).payload, ElementsAre(0x45, c.status)) << c.id_status;
  }
  EXPECT_EQ(engine_takes, 0);
}

TEST_F(TransferUnit, DownloadRequestsForNothingAreRefused) {
  // The three length bytes are zero, so there is nothing to receive and the state must not change
  // to download.
  host(hostwire::command({0x0b, 0, 0, 0}));
  EXPECT_THAT(sent().at(0).payload, ElementsAre(0x0b, 0x22));
  EXPECT_EQ(g_fsm_state, STATE_IDLE);
}

TEST_F(TransferUnit, DebugDownloadCarriesTheBlockNameAndStoreReportsTheEngine) {
  Bytes req = {0x52, 0, 0, 4};
  for (char c : std::string("cal.bin")) req.push_back(static_cast<uint8_t>(c));
  // The name is read as a C string, so the request has to carry its terminating zero.
  req.push_back(0);
  host(hostwire::command(req));
  EXPECT_THAT(sent().at(0).payload, ElementsAre(0x52, 0x00));
  EXPECT_EQ(download_name, "cal.bin");
  host(packet(0x08, 0, {9, 8, 7, 6}));
  EXPECT_THAT(sent().at(0).payload, ElementsAre(0, 0, 0x00));
  EXPECT_THAT(download, ElementsAre(9, 8, 7, 6));

  // A result of 0 is reported as 0x00 and a negative one as 0x22.
  for (s32 engine : {0, -1}) {
    save_result = engine;
    host(hostwire::command({0x54, 0, 0, 0, 'x', 0}));
    EXPECT_THAT(sent().at(0).payload, ElementsAre(0x54, engine < 0 ? 0x22 : 0x00));
  }
}

// The host side of a device-initiated transfer: acknowledges each data packet as POLICY says,
// straight from the trace, as a host on the line would.
class Acknowledger {
 public:
  using Policy = std::function<std::optional<Bytes>(uint16_t index, int seen)>;
  // The policy returns the bytes to answer with, or nothing to stay silent. The listener keeps a
  // pointer to this object, so it must stay in place while the board is sending.
  Acknowledger(sim::Board& b, Policy p) : policy_(std::move(p)) {
    b.trace().on_line([this](const std::string& line) { on_line(line); });
  }
  std::vector<std::pair<uint8_t, uint16_t>> packets;  // pid, index
  std::vector<Bytes> data;

 private:
  void on_line(const std::string& line) {
    const auto at = line.find(" uart-tx ");
    if (at == std::string::npos) return;
    for (auto& f : hostwire::parse_stream(hostwire::unhex(line.substr(at + 9)))) {
      // Last packets are answered too, because SendData waits for the acknowledgement of its final
      // packet as well.
      if (f.pid != hostwire::kData && f.pid != hostwire::kLastData) continue;
      const uint16_t index = static_cast<uint16_t>(f.payload[0] << 8 | f.payload[1]);
      packets.emplace_back(f.pid, index);
      data.emplace_back(f.payload.begin() + 2, f.payload.end());
      // SendData does not return until the transfer is over, so the answer has to be given here,
      // in the middle of its sending. The packet is already recorded, so the count passed to the
      // policy starts at 1 and includes it.
      if (auto ack = policy_(index, static_cast<int>(packets.size()))) receive(*ack);
    }
  }
  // No interrupts reach a unit test: the bytes go into the receive ring as uartISR puts them.
  static void receive(const Bytes& bytes) {
    for (uint8_t b : bytes) {
      uart_tag.rx_buf[uart_tag.rx_size] = b;
      // The mask wraps the write position back to the start of the ring. The byte is stored before
      // the position moves on and the flag is cleared.
      uart_tag.rx_size = (uart_tag.rx_size + 1) & RX_MASK;
      uart_tag.rx_stat = uart_tag.rx_stat & static_cast<u8>(~RX_BUF_E);
    }
  }
  Policy policy_;
};

TEST_F(TransferUnit, SendDataAnnouncesTheBlockAndResumesWhereTheHostAsks) {
  Bytes block = pattern(29 * 5 + 7);
  // Packets 0..4 acknowledged, then the host asks for 3 again, then all the rest.
  Acknowledger host_side(board_, [](uint16_t index, int seen) -> std::optional<Bytes> {
    // The fifth packet to arrive is index 4. Answering it with index 3 makes the lock go back, so
    // 3 and 4 are sent twice before the last packet 5.
    if (seen == 5) return hostwire::data_ack(3, 0x01);
    return hostwire::data_ack(index, 0x00);
  });
  char name[] = "dump.bin";
  EXPECT_EQ(SendData(name, block.data(), static_cast<u32>(block.size())), 0);

  auto frames = sent();
  ASSERT_FALSE(frames.empty());
  const auto& a = frames[0];
  EXPECT_EQ(a.pid, hostwire::kCommand);
  ASSERT_EQ(a.payload.size(), 255u);
  // 5 * 29 + 7 = 152 is the announced length, followed by the name and its terminating zero.
  EXPECT_THAT(Bytes(a.payload.begin(), a.payload.begin() + 13),
              ElementsAre(0x43, 0, 0, 152, 'd', 'u', 'm', 'p', '.', 'b', 'i', 'n', 0));
  // The eight name characters end at offset 11, so everything from offset 12 on must be zero
  // padding: 255 - 12 = 243 bytes.
  EXPECT_EQ(std::count(a.payload.begin() + 12, a.payload.end(), 0), 255 - 12);

  using P = std::pair<uint8_t, uint16_t>;
  EXPECT_THAT(host_side.packets, ElementsAre(P{2, 0}, P{2, 1}, P{2, 2}, P{2, 3}, P{2, 4}, P{2, 3}, P{2, 4},
                                             P{8, 5}));
  EXPECT_EQ(host_side.data.back(), Bytes(block.end() - 7, block.end()));
}

TEST_F(TransferUnit, SendDataStopsAtEndUploadAndRefusesNothingToSend) {
  Bytes block = pattern(29 * 10);
  Acknowledger host_side(board_, [](uint16_t index, int) -> std::optional<Bytes> {
    return hostwire::data_ack(index, index == 1 ? 0x23 : 0x00);
  });
  char name[] = "x";
  // The return value is 0 although only two of the ten packets went out, so it does not tell
  // whether the host received the whole block.
  EXPECT_EQ(SendData(name, block.data(), static_cast<u32>(block.size())), 0);
  EXPECT_EQ(host_side.packets.size(), 2u) << "PS_END_UPLOAD stops at once";

  const size_t before = board_.trace().lines().size();
  // An empty block, a missing buffer and a missing name each return 1, and the check below shows
  // that not even the announcement is sent.
  EXPECT_EQ(SendData(name, block.data(), 0), 1);
  EXPECT_EQ(SendData(name, nullptr, 10), 1);
  EXPECT_EQ(SendData(nullptr, block.data(), 10), 1);
  EXPECT_EQ(hostwire::sent_frames(board_.trace().lines(), before).size(), 0u);
}

TEST_F(TransferUnit, SendDataSendsAPacketAgainAfterFourSecondsAndGivesUpAfterTen) {
  Bytes block = pattern(29 * 3);
  Acknowledger host_side(board_, [](uint16_t, int) -> std::optional<Bytes> { return std::nullopt; });
  char name[] = "x";
  const uint64_t t0 = board_.now_ns();
  EXPECT_EQ(SendData(name, block.data(), static_cast<u32>(block.size())), 0);
  EXPECT_EQ(host_side.packets.size(), 10u);
  for (auto& p : host_side.packets) EXPECT_EQ(p.second, 0);
  // Ten sends, each followed by a 4 s wait, make 40 s on the board's clock. The wait also follows
  // the tenth send; without it the total would be 36 s.
  EXPECT_NEAR(static_cast<double>(board_.now_ns() - t0) / 1e9, 40.0, 0.5);
}

}  // namespace
