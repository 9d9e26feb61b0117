// The attribute bearer as a Unix-domain SOCK_SEQPACKET socket: one ATT PDU per packet. A client
// connecting is a central connecting, its closing the socket a disconnection, and the lock
// dropping the link closes the client's socket. One control packet stands beside the PDUs: the
// single byte F0 asks to pair (encrypt the link, bonding when the central holds no bond yet);
// the kit answers F0 and a status byte: 00 encrypted, 01 refused by the lock, 02 no link.
// Bit 6 of F0 marks an ATT command, which an attribute server drops unanswered, so the byte
// never stands for a PDU.
#pragma once
#include <string>

#include "sim_kit.h"

namespace sim {

class BleSocket : public Bearer {
 public:
  static constexpr uint8_t kControlPair = 0xF0;
  static constexpr BleAddress kAddress{0x02, 0x00, 0x00, 0xEE, 0xFF, 0xC0};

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

 private:
  void drop_client();

  Board& board_;
  std::string path_;
  int listener_ = -1;
  int client_ = -1;
};

}  // namespace sim
