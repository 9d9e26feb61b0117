// The link as a btsnoop capture (HCI UART framing, datalink 1002) seen from the lock's host:
// ATT PDUs as ACL packets on L2CAP channel 4, connections and disconnections as HCI events.
#pragma once
#include <cstdio>
#include <string>

#include "sim_kit.h"

namespace sim {

class BtSnoopWriter : public LinkTap {
 public:
  static constexpr uint16_t kConnectionHandle = 0x0040;

  explicit BtSnoopWriter(Board& board) : board_(board) {}
  BtSnoopWriter(const BtSnoopWriter&) = delete;
  BtSnoopWriter& operator=(const BtSnoopWriter&) = delete;
  ~BtSnoopWriter() override;
  bool open(const std::string& path, std::string* error);  // and starts listening to the link

  void connected(const BleAddress& peer) override;
  void disconnected(uint8_t reason) override;
  void pdu(bool from_lock, const att::Pdu& pdu) override;
  void encrypted() override;

 private:
  void record(const std::vector<uint8_t>& packet, uint32_t flags);
  void event(uint8_t code, const std::vector<uint8_t>& params);

  Board& board_;
  std::FILE* file_ = nullptr;
};

}  // namespace sim
