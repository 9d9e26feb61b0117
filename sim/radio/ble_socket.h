// The attribute bearer as a Unix-domain SOCK_SEQPACKET socket: one ATT PDU per packet. A client
// connecting is a central connecting, its closing the socket a disconnection, and the lock
// dropping the link closes the client's socket. Every client is a central of its own, with an
// address no earlier client of this socket had (c0:ff:ee:00:00:02, then ...:03 and so on).
// Control packets stand beside the PDUs; the kit answers each, and sends only one unasked (F4):
//   F0              pair anew: encrypt the link and bond (the lock decides: it may refuse).
//                   Answer F0 STATUS, and after a new bond F0 00 IDENTITY(6) KEY(16): the
//                   central's identity address and the long-term key, to keep for next time.
//   F1              the link: answer F1 LOCK(6) CENTRAL(6), the lock's address and this client's.
//   F2 IDENTITY(6)  encrypt with the bond of IDENTITY. Answer F2 CHALLENGE(16), or F0 03 when the
//                   lock holds no such bond.
//   F3 RESPONSE(16) the challenge encrypted with the long-term key (AES-128, one block). Answer
//                   F0 STATUS.
// STATUS: 00 encrypted, 01 refused by the lock (or a wrong response), 02 no link, 03 no such
// bond. A client that connects while another holds the link gets, unasked,
//   F4 REASON       refused, REASON 01: another central is connected; then end of file.
// Addresses are least significant byte first, as on the air. Bit 6 of F0-F4 marks an ATT
// command, which an attribute server drops unanswered, so these bytes never stand for a PDU.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sim_kit.h"

namespace sim {

class BleSocket : public Bearer {
 public:
  static constexpr uint8_t kControlPair = 0xF0, kControlLink = 0xF1, kControlResume = 0xF2, kControlProof = 0xF3,
                           kControlRefused = 0xF4, kRefusedBusy = 0x01;
  static constexpr BleAddress kAddress{0x02, 0x00, 0x00, 0xEE, 0xFF, 0xC0};  // the first client's

  explicit BleSocket(Board& board) : board_(board) {}
  ~BleSocket() override;
  BleSocket(const BleSocket&) = delete;
  BleSocket& operator=(const BleSocket&) = delete;

  bool listen(const std::string& path, std::string* error);
  // Controller side, between runs of the board: takes a new client, passes on its packets and
  // notices when it has gone.
  void poll();
  bool client_connected() const { return client_ >= 0; }

  void receive(const att::Pdu& pdu) override;
  void link_down() override;
  void pair_result(PairResult result) override;
  void bonded(const Bond& bond) override { bond_ = bond; }
  void challenge(const LinkKey& challenge) override;

 private:
  void drop_client();
  void pump_client();      // the client's packets in, and its going noticed
  void refuse_waiting();   // clients behind the one on the link: refused with F4
  void drain_refused();
  bool control(const uint8_t* packet, size_t n);  // false: not a control packet
  void answer(const att::Pdu& packet);

  Board& board_;
  std::string path_;
  int listener_ = -1;
  int client_ = -1;
  std::vector<int> refused_;  // refused clients, open until they close
  uint32_t clients_ = 0;  // taken so far: the next one's address
  BleAddress client_address_{};
  std::optional<Bond> bond_;  // made on this link, handed over with the pairing answer
};

}  // namespace sim
