// The link around the attribute protocol: encryption the application asks for, pairing under
// the firmware's policy and bonds that outlive restarts, the btsnoop capture read back, and the
// socket bearer outside programs use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "ble_fixture.h"
#include "ble_socket.h"
#include "btsnoop.h"
#include "btsnoop_reader.h"
#include "aes128.h"
#include "gatt_app.h"

namespace {

using sim::PairResult;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

uint8_t g_allow_pairing;
uint8_t pairing_policy() { return g_allow_pairing; }

class BleLink : public BleLock {
 protected:
  // What a protocol that needs an encrypted link sets at its start-up.
  void protect_receive_characteristic() {
    image_function<void(uint16_t, uint8_t)>("gatt_set_att_security")(GATT_HD_RX, ATT_SEC_ENC_WRITE);
    image_function<void(gatt_pairing_policy)>("gatt_set_pairing_policy")(pairing_policy);
  }
  void restart() {
    board_.power_cycle();
    ASSERT_TRUE(board_.power_on());
    board_.run_for(1.0);
  }
  std::string temp_path(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(getpid()))).string();
  }
};

TEST_F(BleLink, ProtectedWritesNeedAnEncryptedLinkAndPairingFollowsThePolicy) {
  protect_receive_characteristic();
  g_allow_pairing = 0;
  size_t from = mark();
  EXPECT_EQ(ask("121500aabb"), "011215000f") << "insufficient encryption";
  central().post(bytes("521500ccdd"));
  board_.run_for(0.2);
  EXPECT_THAT(lines_since(from, "receiver frame head"), IsEmpty()) << dump_since(from);
  EXPECT_EQ(ask("0a0400"), "0b6c756d6572616b") << "reads stay open";

  EXPECT_EQ(central().pair(), PairResult::Refused);
  EXPECT_EQ(ask("121500aabb"), "011215000f");
  g_allow_pairing = 1;
  EXPECT_EQ(central().pair(), PairResult::Encrypted);
  EXPECT_TRUE(board_.radio().encrypted());
  from = mark();
  EXPECT_EQ(ask("121500aabb"), "13");
  board_.run_for(0.2);
  EXPECT_EQ(lines_since(from, "receiver frame head is : 0xaabb").size(), 1u) << dump_since(from);
  EXPECT_THAT(lines_since(0, "ble-pair "), ElementsAre("ble-pair refused", "ble-pair bonded"));

  // After a restart of the lock the link is clear again; the bond encrypts it outside the
  // pairing window, for this central only.
  central().disconnect();
  restart();
  protect_receive_characteristic();
  g_allow_pairing = 0;
  EXPECT_EQ(ask("121500aabb"), "011215000f");
  EXPECT_EQ(central().pair(), PairResult::Encrypted);
  EXPECT_EQ(ask("121500aabb"), "13");
  central().disconnect();
  board_.run_for(0.1);

  sim::Central stranger(board_, {0x99, 0x88, 0x77, 0x66, 0x55, 0x44});
  EXPECT_EQ(stranger.pair(), PairResult::Refused);
  EXPECT_EQ(hex([&] {
              sim::att::Pdu a;
              stranger.request(bytes("121500aabb"), &a);
              return a;
            }()),
            "011215000f");
}

TEST_F(BleLink, CaptureReadsBackAsTheSessionWent) {
  const std::string path = temp_path("ble-capture-");
  {
    sim::BtSnoopWriter capture(board_);
    std::string error;
    ASSERT_TRUE(capture.open(path, &error)) << error;
    const size_t from = mark();
    sim::GattDatabase db;
    ASSERT_TRUE(central().discover(&db));
    EXPECT_EQ(ask("0a0400"), "0b6c756d6572616b");
    EXPECT_EQ(ask("1215000102030405060708090a0b0c0d0e0f10"), "13");
    central().disconnect();
    board_.run_for(0.1);

    snoop::Capture cap;
    ASSERT_TRUE(snoop::read(path, &cap, &error)) << error;
    EXPECT_EQ(cap.version, 1u);
    EXPECT_EQ(cap.datalink, 1002u);
    ASSERT_GE(cap.records.size(), 3u);
    EXPECT_EQ(snoop::event_code(cap.records.front()), 0x013E) << "LE Connection Complete";
    EXPECT_EQ(cap.records.front().packet[7], 0x01) << "the lock is the peripheral";
    EXPECT_EQ(snoop::event_code(cap.records.back()), 0x05) << "Disconnection Complete";
    EXPECT_EQ(cap.records.back().packet.back(), 0x13);

    // Every PDU of the trace, in order and direction.
    std::vector<std::string> from_trace, from_capture;
    for (const auto& l : lines_since(from, "ble-att-(rx|tx) ")) from_trace.push_back(l.substr(8));
    for (const auto& r : cap.records) {
      const auto pdu = snoop::att_pdu(r);
      if (!pdu.empty()) from_capture.push_back(std::string(r.flags & 1 ? "rx " : "tx ") + hex(pdu));
    }
    EXPECT_EQ(from_capture, from_trace);
    EXPECT_GT(from_capture.size(), 20u);
    for (size_t i = 1; i < cap.records.size(); i++)
      EXPECT_GE(cap.records[i].timestamp, cap.records[i - 1].timestamp);
  }
  std::remove(path.c_str());
}

// The protocol B image asks the kit for an encrypted receive characteristic and pairs only
// while no finger is enrolled or just after one matched.
class ProtocolBLink : public BleLock {
 protected:
  ProtocolBLink() : BleLock(LOCKFIRM_IMAGE_B) {}
};

TEST_F(ProtocolBLink, ReceiveCharacteristicNeedsPairingInTheWindow) {
  EXPECT_EQ(ask("121500aabb"), "011215000f");
  EXPECT_EQ(central().pair(), PairResult::Encrypted) << "no finger enrolled yet";
  EXPECT_EQ(ask("121500aabb"), "13");
  central().disconnect();
  board_.run_for(0.1);

  // The local gesture enrols finger 7; a phone without a bond now waits for a match.
  touch(7, 6.0);
  for (int i = 0; i < 4; i++) touch(7);
  sim::Central stranger(board_, {0x99, 0x88, 0x77, 0x66, 0x55, 0x44});
  EXPECT_EQ(stranger.pair(), PairResult::Refused);
  touch(7);
  EXPECT_EQ(stranger.pair(), PairResult::Encrypted) << "just after the enrolled finger matched";
}

// A client of the socket, as an outside program is.
struct SocketClient {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ~SocketClient() {
    if (fd >= 0) close(fd);
  }
  bool connect_to(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  void send_bytes(const sim::att::Pdu& p) {
    ASSERT_EQ(send(fd, p.data(), p.size(), 0), static_cast<ssize_t>(p.size()));
  }
  // Next packet, -1 on nothing yet, 0 on a closed socket.
  ssize_t next(sim::att::Pdu* out) {
    uint8_t buf[512];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) out->assign(buf, buf + n);
    return n;
  }
};

TEST_F(BleLink, SocketClientsAreCentrals) {
  const std::string path = temp_path("ble-socket-");
  sim::BleSocket bearer(board_);
  std::string error;
  ASSERT_TRUE(bearer.listen(path, &error)) << error;
  auto run = [&](double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 1000); i++) {
      bearer.poll();
      board_.run_for(0.001);
    }
  };
  auto answer = [&](SocketClient& c) {
    sim::att::Pdu p;
    for (int i = 0; i < 1000 && c.next(&p) < 0; i++) run(0.001);
    return hex(p);
  };
  {
    SocketClient client;
    ASSERT_TRUE(client.connect_to(path));
    run(0.01);
    EXPECT_TRUE(board_.radio().connected());
    client.send_bytes(bytes("0a0400"));
    EXPECT_EQ(answer(client), "0b6c756d6572616b");
    client.send_bytes(bytes("f1"));
    EXPECT_EQ(answer(client), "f10110530c4cc0020000eeffc0") << "the lock's address and the client's";
    client.send_bytes(bytes("f0"));
    const std::string paired = answer(client);
    EXPECT_EQ(paired.substr(0, 16), "f000020000eeffc0") << "paired (the lock allows it by default): identity and key";
    EXPECT_EQ(paired.size(), 2u * 24);
    client.send_bytes(bytes("0a1600"));
    EXPECT_EQ(answer(client), "010a16000a");
  }
  run(0.01);
  EXPECT_FALSE(board_.radio().connected()) << "closing the socket disconnects";

  // A restart of the lock closes the client's socket.
  SocketClient again;
  ASSERT_TRUE(again.connect_to(path));
  run(0.01);
  ASSERT_TRUE(board_.radio().connected());
  again.send_bytes(bytes("f1"));
  EXPECT_EQ(answer(again), "f10110530c4cc0030000eeffc0") << "every client a central of its own";
  restart();
  sim::att::Pdu p;
  EXPECT_EQ(again.next(&p), 0);
}

}  // namespace

namespace {

// Two phones on the socket of a protocol B lock: the owner's, which pairs in the window after
// the owner's finger matched and keeps its bond, and another that comes later.
class ProtocolBSocket : public ProtocolBLink {
 protected:
  void SetUp() override {
    ProtocolBLink::SetUp();
    std::string error;
    ASSERT_TRUE(bearer_.listen(path_, &error)) << error;
  }
  void run(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 1000); i++) {
      bearer_.poll();
      board_.run_for(0.001);
    }
  }
  std::string answer(SocketClient& c) {
    sim::att::Pdu p;
    for (int i = 0; i < 1000 && c.next(&p) < 0; i++) run(0.001);
    return hex(p);
  }
  void restart() {
    board_.power_cycle();
    ASSERT_TRUE(board_.power_on());
    run(1.0);
  }
  std::string exchange(SocketClient& c, const std::string& packet) {
    c.send_bytes(bytes(packet));
    return answer(c);
  }
  // The bond's proof as the phone makes it: the challenge under the long-term key.
  static std::string proof(const std::string& challenge_answer, const sim::att::Pdu& ltk) {
    const sim::att::Pdu challenge = bytes(challenge_answer.substr(2));
    sim::att::Pdu out(16);
    AES128_ECB_encrypt(challenge.data(), ltk.data(), out.data());
    return "f3" + hex(out);
  }

  const std::string path_ = (std::filesystem::temp_directory_path() / ("ble-b-" + std::to_string(getpid()))).string();
  sim::BleSocket bearer_{board_};
};

constexpr const char* kUnlock = "121500aa55010101010000000000000000000000000004";

TEST_F(ProtocolBSocket, ABondIsThePhonesThatPairedAndNoOtherCentralsOutsideTheWindow) {
  touch(7, 6.0);
  for (int i = 0; i < 4; i++) touch(7);
  touch(7);  // the owner's finger matches: the window opens
  std::string identity;
  sim::att::Pdu ltk;
  {
    SocketClient owner;
    ASSERT_TRUE(owner.connect_to(path_));
    const std::string paired = exchange(owner, "f0");
    ASSERT_EQ(paired.size(), 2u * 24) << paired;
    EXPECT_EQ(paired.substr(0, 4), "f000");
    identity = paired.substr(4, 12);
    ltk = bytes(paired.substr(16));
  }
  run(35.0);

  {
    SocketClient other;
    ASSERT_TRUE(other.connect_to(path_));
    EXPECT_EQ(exchange(other, "f0"), "f001") << "the window has closed";
    EXPECT_EQ(exchange(other, kUnlock), "011215000f") << "Insufficient Encryption";
    // Claiming the owner's bond takes its key: a wrong answer to the challenge is refused.
    const std::string challenge = exchange(other, "f2" + identity);
    ASSERT_EQ(challenge.substr(0, 2), "f2");
    EXPECT_EQ(exchange(other, "f3" + std::string(32, '0')), "f001");
    EXPECT_EQ(exchange(other, kUnlock), "011215000f");
    EXPECT_EQ(exchange(other, "f2c0ffee000001"), "f003") << "no bond of that identity";
  }
  run(0.1);
  restart();  // the bond is in the kit's flash record

  SocketClient owner;
  ASSERT_TRUE(owner.connect_to(path_));
  const std::string challenge = exchange(owner, "f2" + identity);
  ASSERT_EQ(challenge.size(), 2u * 17) << challenge;
  EXPECT_EQ(exchange(owner, proof(challenge, ltk)), "f000");
  const size_t from = mark();
  EXPECT_EQ(exchange(owner, kUnlock), "13");
  run(0.5);
  EXPECT_EQ(lines_since(from, "motor unlock").size(), 1u) << dump_since(from);
  EXPECT_THAT(lines_since(0, "ble-pair "), ElementsAre("ble-pair bonded", "ble-pair refused", "ble-pair bond key wrong",
                                                       "ble-pair no bond", "ble-pair encrypted with bond"));
}

}  // namespace
