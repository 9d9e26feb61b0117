// The lock's GATT database served by the simulated kit, seen from the board's central: discovery,
// reads and writes of every handle, the protocol's error answers, notifications and the link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ble_fixture.h"
#include "gatt_app.h"
#include "host_wire.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kSerial[] = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
constexpr char kTx[] = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
constexpr char kRx[] = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
constexpr char kFourth[] = "6e400004-b5a3-f393-e0a9-e50e24dcca9e";

std::string uuid(const std::vector<uint8_t>& le) { return sim::att::uuid_text(le.data(), le.size()); }

TEST_F(BleLock, DiscoveryFindsTheThreeServicesAndNineRows) {
  const size_t from = mark();
  sim::GattDatabase db;
  ASSERT_TRUE(central().discover(&db)) << central().error() << dump_since(from);

  std::vector<std::string> services, chars, descs;
  for (const auto& s : db.services)
    services.push_back(std::to_string(s.start) + "-" + std::to_string(s.end) + " " + uuid(s.uuid));
  for (const auto& c : db.characteristics)
    chars.push_back(std::to_string(c.declaration) + " " + std::to_string(c.value) + " " +
                    std::to_string(c.properties) + " " + uuid(c.uuid));
  for (const auto& d : db.descriptors) descs.push_back(std::to_string(d.handle) + " " + uuid(d.uuid));
  EXPECT_THAT(services, ElementsAre("1-6 1800", "7-15 180a", std::string("16-25 ") + kSerial));
  EXPECT_THAT(chars, ElementsAre("3 4 2 2a00", "8 9 2 2a29", "10 11 2 2a26", "14 15 2 2a28",
                                 std::string("17 18 16 ") + kTx, std::string("20 21 12 ") + kRx,
                                 std::string("23 24 10 ") + kFourth));
  EXPECT_THAT(descs, ElementsAre("19 2902", "25 2901"));

  // The trace names each find; services end where the lock answers not-found from handle 26.
  EXPECT_EQ(lines_since(from, "ble-service ").size(), 3u);
  EXPECT_EQ(lines_since(from, "ble-char ").size(), 7u);
  EXPECT_THAT(lines_since(from, "ble-desc "), ElementsAre("ble-desc 0013 2902", "ble-desc 0019 2901"));
  EXPECT_THAT(lines_since(from, "ble-att-rx 10"), ::testing::Contains("ble-att-rx 101a00ffff0028"));
  EXPECT_THAT(lines_since(from, "ble-att-tx 01101a00"), ElementsAre("ble-att-tx 01101a000a"));
}

TEST_F(BleLock, EveryHandleReadsAndWritesAsTheTableSays) {
  struct Case {
    const char* request;
    const char* answer;
  } cases[] = {
      {"0a0400", "0b6c756d6572616b"},                  // "lumerak"
      {"0a0900", "0b73696d6b697420312e30"},            // the kit's version text
      {"0a0b00", "0b73696d6b69742d667720312e302e30"},  // the kit's firmware text
      {"0a0f00", "0b5356322e312e34"},                  // "SV2.1.4"
      {"0a1300", "0b0000"},
      {"0a1800", "0b000000"},
      {"0a1900", "0b4261756452617465"},  // "BaudRate"
      {"0a1200", "010a12000a"},          // the transmit value is not readable
      {"0a1600", "010a16000a"},
      {"0a0100", "010a01000a"},
      {"0a0300", "010a03000a"},
      {"0a1a00", "010a1a000a"},
      {"12120001", "13"},
      {"12130001", "13"},
      {"1218000102", "13"},
      {"12160001", "011216000a"},
      {"12040041", "011204000a"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.request), c.answer) << c.request;
}

TEST_F(BleLock, WritesToTheReceiveCharacteristicReachTheBoardLayerWhole) {
  size_t from = mark();
  EXPECT_EQ(ask("1215001234000000000000000000000000000056"), "13");
  board_.run_for(0.2);
  EXPECT_EQ(lines_since(from, "receiver frame head is : 0x1234, checksum : 0x56").size(), 1u)
      << dump_since(from);

  // A write command is passed on the same way and answered with nothing.
  from = mark();
  central().post(bytes("5215009876000000000000000000000000000011"));
  board_.run_for(0.2);
  EXPECT_EQ(lines_since(from, "receiver frame head is : 0x9876, checksum : 0x11").size(), 1u)
      << dump_since(from);
  EXPECT_THAT(lines_since(from, "ble-att-tx"), IsEmpty());

  // 21 bytes fit once the MTU is raised; the board layer refuses them.
  ASSERT_TRUE(central().exchange_mtu(100));
  from = mark();
  EXPECT_EQ(ask("121500" + std::string(42, 'a')), "13");
  board_.run_for(0.2);
  EXPECT_EQ(lines_since(from, "\\[error\\] out of range").size(), 1u) << dump_since(from);
}

TEST_F(BleLock, TheKitAnswersDiscoveryAndErrorsAsTheProtocolSays) {
  struct Case {
    const char* request;
    const char* answer;
  } cases[] = {
      // Find information over the whole range: as many 16-bit entries as fit in 23 bytes.
      {"040100ffff", "0501 0100 0028 0300 0328 0400 002a 0700 0028 0800 0328"},
      {"0411001300", "050111000328"},  // the 128-bit value at 0x0012 needs a response of its own
      {"0412001200", "0502 1200 9ecadc240ee5a9e093f3a3b50300406e"},
      {"0405000600", "010405000a"},
      {"040000ffff", "0104000001"},  // start handle 0
      {"0408000700", "0104080001"},  // start above end
      // Characteristic declarations, three of 16 bits in one response, one of 128 bits.
      {"080100ffff0328", "09070300020400002a0800020900292a0a00020b00262a"},
      {"0810001900 0328", "0915 1100 10 1200 9ecadc240ee5a9e093f3a3b50300406e"},
      {"0818001900 0328", "010818000a"},
      {"080100ffff002a", "090904006c756d6572616b"},  // read by characteristic UUID
      {"100100ffff0028", "1106010006000018"},
      {"100100ffff0328", "0110010010"},  // not a grouping type
      {"060100ffff00280018", "010601000a"},
      {"0c04000000", "010c04000b"},
      {"161500000041", "0116150006"},
      {"1800", "0118000006"},
      // Each request's length: too short, one byte over, a type neither 16 nor 128 bits, or
      // longer than the link's MTU.
      {"0a04", "010a000004"},
      {"02170000", "0102000004"},
      {"0601000500", "0106000004"},
      {"080100ffff03", "0108000004"},
      {"0c0400", "010c000004"},
      {"100100ffff002800", "0110000004"},
      {"1216", "0112000004"},
      {"121600 0000000000 0000000000 0000000000 0000000000 00", "0112000004"},
      {"20", "0120000006"},    // no such request
      {"02f700", "03f700"},
  };
  for (const auto& c : cases) {
    std::string req = c.request, want = c.answer;
    std::erase(req, ' ');
    std::erase(want, ' ');
    EXPECT_EQ(ask(req), want) << req;
  }
  // Commands are never answered, not even a write to a handle that holds nothing, and neither
  // is a confirmation (of an indication the lock never sent).
  const size_t from = mark();
  central().post(bytes("52160001"));
  central().post(bytes("d2150001"));
  central().post(bytes("1e"));
  board_.run_for(0.1);
  EXPECT_THAT(lines_since(from, "ble-att-tx"), IsEmpty()) << dump_since(from);
}

TEST_F(BleLock, RepliesLeaveAsNotificationsOnTheTransmitHandle) {
  ASSERT_TRUE(central().wait_connected());
  const size_t from = mark();
  // A host handshake; its 12-byte answer leaves as one notification.
  central().write_receive(hostwire::frame(hostwire::kAnyDevice, hostwire::kCommand, {0x23}));
  board_.run_for(0.5);
  const auto tx = lines_since(from, "ble-att-tx 1b");
  ASSERT_EQ(tx.size(), 1u) << dump_since(from);
  EXPECT_EQ(tx[0].substr(0, 17), "ble-att-tx 1b1200");
  ASSERT_EQ(central().notifications().size(), 1u);
  EXPECT_EQ(lines_since(from, "ble-notify ")[0], "ble-notify " + hex(central().notifications()[0]));
}

TEST_F(BleLock, ConnectionChangesReachTheBoardLayer) {
  ASSERT_TRUE(central().wait_connected());
  size_t from = mark();
  board_.run_for(1.1);
  EXPECT_FALSE(lines_since(from, "bt_status=2").empty()) << dump_since(from);

  central().disconnect();
  board_.run_for(0.1);
  EXPECT_FALSE(central().connected());
  from = mark();
  board_.run_for(1.1);
  EXPECT_FALSE(lines_since(from, "bt_status=1").empty()) << dump_since(from);

  ASSERT_TRUE(central().wait_connected());

  // A restart of the lock drops the link.
  from = mark();
  board_.power_cycle();
  ASSERT_TRUE(board_.power_on());
  EXPECT_FALSE(central().connected());
  EXPECT_EQ(lines_since(from, "ble-disconnect").size(), 1u);
}

TEST_F(BleLock, AdvertisingCarriesTheNameAndTheApplicationsData) {
  // At boot: flags and the GAP name.
  EXPECT_EQ(hex(board_.radio().advert()), "02010608096c756d6572616b");
  const size_t from = mark();
  auto* set_adv = image_function<void(const uint8_t*, uint8_t)>("platform_bluetooth_set_adv_data");
  auto* rename = image_function<void(uint8_t*, uint8_t)>("updateDeviceInfoData");
  ASSERT_TRUE(set_adv && rename);
  const sim::att::Pdu adv = bytes("0201040dff4853720f004523fa5a5a170c");
  set_adv(adv.data(), static_cast<uint8_t>(adv.size()));
  uint8_t name[] = "front-door";
  rename(name, 10);
  EXPECT_THAT(lines_since(from, "ble-adv "),
              ElementsAre("ble-adv 0201040dff4853720f004523fa5a5a170c08096c756d6572616b",
                          "ble-adv 0201040dff4853720f004523fa5a5a170c0b0966726f6e742d646f6f72"));
  EXPECT_EQ(ask("0a0400"), "0b66726f6e742d646f6f72");

  // A name longer than the advertising data holds goes out shortened; the GAP name keeps 24 bytes,
  // of which a read at the smallest MTU carries 22.
  uint8_t long_name[] = "a-lock-with-a-long-name-and-more";
  rename(long_name, 32);
  EXPECT_EQ(hex(board_.radio().advert()).substr(34, 4), "0d08");
  EXPECT_EQ(ask("0a0400"), "0b" + hex(sim::att::Pdu(long_name, long_name + 22)));
  ASSERT_TRUE(central().exchange_mtu(64));
  EXPECT_EQ(ask("0a0400"), "0b" + hex(sim::att::Pdu(long_name, long_name + 24)));
}

}  // namespace
