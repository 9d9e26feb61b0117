// The GATT application's entry points called directly, as the kit calls them, with the kit
// collecting the reply each builds: the cases the kit's own request checks never let through.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "gatt_app.h"
#include "kit_bus.h"
#include "platform.h"
#include "trace.h"

namespace {

struct Delivery {
  int event;
  std::vector<uint8_t> data;
};
// Filled by both recorders below. It outlives each test, so SetUp empties it.
std::vector<Delivery> g_delivered;

void record_delivery(int event, const uint8_t* data, uint16_t length) {
  // The bytes are copied, so the record holds even if the caller reuses its buffer.
  g_delivered.push_back({event, std::vector<uint8_t>(data, data + length)});
}
u8 record_ble_event(bluetoothEvent event, u8* buf, u16 size) {
  g_delivered.push_back({static_cast<int>(event), std::vector<uint8_t>(buf, buf + size)});
  return 0;
}

class GattApp : public ::testing::Test {
 protected:
  // Clearing after power-on discards anything recorded earlier. Starting the kit with
  // record_delivery then makes the test, not the firmware, the receiver of passed-on writes.
  void SetUp() override {
    ASSERT_TRUE(board_.power_on());
    g_delivered.clear();
    sim_radio_kit_start(record_delivery);
  }
  // Runs CALL as the handler of REQUEST, the opcode being answered, and returns the reply the kit
  // collected as hex.
  template <typename Call>
  std::string reply(uint8_t request, Call call) {
    const auto r = board_.radio().reply_to(request, call);
    return sim::Trace::hex(r.data(), r.size());
  }
  sim::Board board_{sim::BoardOptions{}};
};

// A service is picked by its own start handle, not by containing the requested one: start 8 lies
// inside 7-15, yet the answer is the service at 16. Past 16 nothing is left, and the error names
// the start handle: 011011000a is request 0x10, handle 0x0011, error 0x0a.
TEST_F(GattApp, ServiceDiscoveryPicksOneServicePerStartHandle) {
  // Reading 1106010006000018: response 0x11, entries of 6 bytes, handles 0x0001 to 0x0006, UUID
  // 0x1800, all little-endian. A 128-bit UUID makes the entry 0x14, 20 bytes.
  struct Case {
    uint16_t start, type;
    const char* answer;
  } cases[] = {
      {1, 0x2800, "1106010006000018"},
      {0, 0x2800, "110607000f000a18"},  // start 0 takes the second row
      {2, 0x2800, "110607000f000a18"},
      {7, 0x2800, "110607000f000a18"},
      {8, 0x2800, "1114100019009ecadc240ee5a9e093f3a3b50100406e"},
      {16, 0x2800, "1114100019009ecadc240ee5a9e093f3a3b50100406e"},
      {17, 0x2800, "011011000a"},
      {26, 0x2800, "01101a000a"},
      {1, 0x2801, "011001000a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reply(0x10, [&] { att_server_rdByGrType(0x10, 0x10, c.start, 0xFFFF, c.type); }), c.answer)
        << c.start;
}

TEST_F(GattApp, ReceiveWritesGoToTheKitWholeAndOtherHandlesAreRefused) {
  uint8_t value[16];
  // Sixteen distinct bytes, so a truncated or reordered delivery would show.
  for (int i = 0; i < 16; i++) value[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(reply(0x12, [&] { ser_write_rsp(0x12, 0x12, GATT_HD_RX, value, 16); }), "13");
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].event, EVT_BT_REV_BUF);
  EXPECT_EQ(g_delivered[0].data, std::vector<uint8_t>(value, value + 16));
  EXPECT_EQ(reply(0x12, [&] { ser_write_rsp(0x12, 0x12, 0x0016, value, 2); }), "011216000a");
  // The write to the transmit configuration is acknowledged but not delivered, so the count below
  // stays at one.
  EXPECT_EQ(reply(0x12, [&] { ser_write_rsp(0x12, 0x12, GATT_HD_TX_CFG, value, 2); }), "13");
  EXPECT_EQ(g_delivered.size(), 1u) << "only the receive characteristic passes bytes on";
}

TEST_F(GattApp, NamesUpToTwentyFourBytesAreServedAndAdvertised) {
  uint8_t ten[] = "0123456789";
  updateDeviceInfoData(ten, 10);
  EXPECT_EQ(reply(0x0A, [] { server_rd_rsp(0x0A, GATT_HD_DEVICE_NAME, 0x0A); }), "0b30313233343536373839");
  // Flags take three bytes; then 0x0b counts the type byte 0x09 plus the ten name bytes.
  EXPECT_EQ(sim::Trace::hex(board_.radio().advert().data(), board_.radio().advert().size()),
            "0201060b0930313233343536373839");
  uint8_t len = 0;
  // The pointer is to DeviceInfo itself, not to a copy.
  EXPECT_EQ(getDeviceInfoData(&len), DeviceInfo);
  EXPECT_EQ(len, 10);

  // Thirty characters and the terminator; only the first 24 are kept. DeviceInfo therefore needs a
  // byte beyond the longest name for its zero.
  uint8_t thirty[31] = "abcdefghijklmnopqrstuvwxyz0123";
  updateDeviceInfoData(thirty, 30);
  getDeviceInfoData(&len);
  EXPECT_EQ(len, DEVICE_BLE_NAME_LENGTH);
  EXPECT_EQ(DeviceInfo[DEVICE_BLE_NAME_LENGTH], 0) << "the name stays terminated";
}

TEST_F(GattApp, ConnectionChangesAreForwardedUnchanged) {
  // Status changes go through this callback table, not through the receiver given to the kit in
  // SetUp.
  g_func_callback.app_bluetooth_receive_callback = record_ble_event;
  // Out of numeric order, so the test also shows that no particular sequence of states is
  // required.
  const uint8_t statuses[] = {1, 3, 0, 2};
  for (uint8_t status : statuses) {
    ConnectStausUpdate(status);
    EXPECT_EQ(GetConnectedStatus(), status);
  }
  // One delivery per update; the indexing below relies on the count.
  ASSERT_EQ(g_delivered.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(g_delivered[i].event, EVT_BT_CNNT_STATE_CHG);
    EXPECT_EQ(g_delivered[i].data, std::vector<uint8_t>(1, statuses[i]));
  }
  // The table is global, so the recorder would otherwise stay attached after this test.
  g_func_callback.app_bluetooth_receive_callback = nullptr;
  EXPECT_EQ(GetCharListDim(), 9);
  u16 s = 0, e = 0;
  EXPECT_EQ(GetPrimaryServiceHandle(1, 0xFFFF, 0x1800, &s, &e), 0);
}

}  // namespace
