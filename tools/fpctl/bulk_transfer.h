// Blocks larger than one frame, in numbered data packets: received from the lock (image upload,
// and the transfers the lock starts itself such as the flash dump) and sent to it (downloads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host_session.h"

namespace fpctl {

struct TransferResult {
  bool ok = false;
  std::optional<uint8_t> status;  // a status the lock answered, when that ended the transfer
  std::string error;              // otherwise what went wrong
};

enum class Sender {
  upload,     // the lock sends after UPLOAD_IMAGE and waits for each acknowledgement
  announced,  // the lock announced the block itself and resends a packet that is not acknowledged
};

// Collects the packets of one block into `out`, acknowledging each. With `stop_after` above 0 an
// announced block is cut short with PS_END_UPLOAD once that many bytes have arrived. ON_DATA hears
// the byte count after each new packet.
TransferResult receive_block(Session& session, Sender sender, std::vector<uint8_t>& out, size_t stop_after = 0,
                             const std::function<void(size_t)>& on_data = {});

// Sends `data` as packets of at most `data_per_packet` bytes and checks every acknowledgement.
TransferResult send_block(Session& session, std::span<const uint8_t> data, size_t data_per_packet);

// Data bytes per packet for the lock's packet-size number (0..3), within one serial burst.
size_t packet_data_size(uint8_t pkt_size);

// The announcement that starts a block the lock sends on its own: its length and name.
struct Announcement {
  uint32_t length = 0;
  std::string name;
};
std::optional<Announcement> parse_announcement(const Frame& frame);

}  // namespace fpctl
