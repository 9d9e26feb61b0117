/*
 * Moves a block over the session as numbered packets, one outstanding at a time, with a status
 * answered for each. Receiving appends packets in order and uses acknowledgements to steer which
 * packet the lock sends next, by rules that differ between an upload and an announced block.
 * Sending repeats a packet until it is answered or the attempts run out. Both directions return
 * success, a status from the lock, or an error text of their own.
 */
#include "bulk_transfer.h"

#include <algorithm>

#include "protocol_names.h"

namespace fpctl {
namespace {

// Counts repeats after the first try: a sender transmits a packet up to six times, and a receiver
// gives up at the sixth time-out in a row.
constexpr int kRetries = 5;
// The lock sends an unacknowledged packet of an announced block again after 4 s.
constexpr std::chrono::milliseconds kAnnouncedResend{4500};

void acknowledge(Session& s, uint16_t index, uint8_t status) {
  const uint8_t ack[] = {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index), status};
  s.send(PID_DATA_ACK, ack);
}

TransferResult failed(std::string why) { return {false, std::nullopt, std::move(why)}; }

}  // namespace

size_t packet_data_size(uint8_t pkt_size) {
  // Numbers above 3 are treated as 3. Size 0 gives 32 - 3 = 29 data bytes, unless the serial
  // payload limit, less the two index bytes, is smaller.
  const size_t frame_data_size = size_t{32} << std::min<uint8_t>(pkt_size, 3);
  return std::min(frame_data_size - 3, kUartPayloadMax - 2);
}

std::optional<Announcement> parse_announcement(const Frame& f) {
  if (f.pid != PID_COMMAND || f.payload.size() < 4 || f.payload[0] != DEBUG_UPLOAD) return std::nullopt;
  Announcement a;
  // The length is three bytes, high byte first: 00 10 00 is 4096. The name follows up to a zero
  // byte or the end of the payload, and may be empty.
  a.length = (uint32_t{f.payload[1]} << 16) | (uint32_t{f.payload[2]} << 8) | f.payload[3];
  auto end = std::find(f.payload.begin() + 4, f.payload.end(), uint8_t{0});
  a.name.assign(f.payload.begin() + 4, end);
  return a;
}

TransferResult receive_block(Session& s, Sender sender, std::vector<uint8_t>& out, size_t stop_after,
                             const std::function<void(size_t)>& on_data) {
  // An announced block waits at least 4.5 s, so the lock's own resend can arrive before a miss is
  // counted.
  const auto wait = sender == Sender::announced ? std::max(s.options().timeout, kAnnouncedResend) : s.options().timeout;
  // Packet numbers are 16 bits and wrap from 65535 to 0; the casts below keep the comparisons
  // right across the wrap.
  uint16_t expected = 0;
  int misses = 0;
  for (;;) {
    auto f = s.receive(wait);
    if (!f) {
      if (s.line_lost()) return failed("the line was lost");
      if (++misses > kRetries) return failed("no data packet within the time-out");
      // Acknowledging the packet before the expected one asks the lock for the expected one
      // again, and moves it on if our acknowledgement was what got lost.
      if (sender == Sender::upload) acknowledge(s, static_cast<uint16_t>(expected - 1), PS_OK);
      continue;
    }
    // The lock answered the upload command itself instead of sending data, so its status ends the
    // transfer.
    if (f->pid == PID_ACK && f->payload.size() >= 2 && f->payload[0] == UPLOAD_IMAGE)
      return {false, f->payload[1], {}};
    if ((f->pid != PID_DATA && f->pid != PID_LAST_DATA) || f->payload.size() < 2) continue;
    misses = 0;
    const uint16_t index = static_cast<uint16_t>(f->payload[0] << 8 | f->payload[1]);
    if (index == expected) {
      out.insert(out.end(), f->payload.begin() + 2, f->payload.end());
      expected++;
      if (on_data) on_data(out.size());
      const bool last = f->pid == PID_LAST_DATA;
      // Packets are kept whole, so more than the limit may arrive: a limit of 100 with 64-byte
      // packets ends at 128. Bytes already in the vector count too. A final packet takes the
      // normal path below.
      if (!last && sender == Sender::announced && stop_after > 0 && out.size() >= stop_after) {
        acknowledge(s, index, PS_END_UPLOAD);
        return {true, std::nullopt, {}};
      }
      acknowledge(s, index, PS_OK);
      if (last) return {true, std::nullopt, {}};
    } else if (static_cast<uint16_t>(index + 1) == expected) {
      acknowledge(s, index, PS_OK);  // our acknowledgement was lost; the data is already kept
    } else if (sender == Sender::upload) {
      acknowledge(s, static_cast<uint16_t>(expected - 1), PS_OK);
    } else {
      acknowledge(s, expected, PS_COMM_ERR);  // any status but PS_OK or PS_END_UPLOAD: resume there
    }
  }
}

TransferResult send_block(Session& s, std::span<const uint8_t> data, size_t per_packet) {
  // Rounds up: 100 bytes at 29 per packet make 4 packets, the last with 13. Empty data sends
  // nothing and succeeds. The packet size must not be zero.
  const size_t count = (data.size() + per_packet - 1) / per_packet;
  for (size_t i = 0; i < count; i++) {
    const size_t at = i * per_packet;
    const size_t n = std::min(per_packet, data.size() - at);
    std::vector<uint8_t> payload{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    payload.insert(payload.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    const uint8_t pid = i + 1 == count ? PID_LAST_DATA : PID_DATA;
    std::optional<uint8_t> status;
    for (int attempt = 0; attempt <= kRetries && !status; attempt++) {
      if (!s.send(pid, payload)) return failed("the line was lost");
      // One deadline covers the whole attempt, so unrelated frames are skipped without extending
      // the wait.
      const auto deadline = std::chrono::steady_clock::now() + s.options().timeout;
      while (!status) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto f = s.receive(std::max(left, std::chrono::milliseconds(0)));
        if (!f) break;
        // The index on the wire has only 16 bits, so the counter is cut to its low half before
        // comparing; a late answer to another packet is ignored.
        if (f->pid == PID_DATA_ACK && f->payload.size() >= 3 && (f->payload[0] << 8 | f->payload[1]) == static_cast<int>(i & 0xFFFF))
          status = f->payload[2];
        else if (f->pid == PID_ACK && f->payload.size() >= 2 && f->payload[0] == 0x00)
          status = f->payload[1];  // the packet itself was refused
      }
      if (s.line_lost()) return failed("the line was lost");
    }
    if (!status) return failed("no acknowledgement of packet " + std::to_string(i));
    // Only silence is retried; a refusal by the lock ends the transfer at once and its status goes
    // to the caller.
    if (*status != PS_OK) return {false, status, {}};
  }
  return {true, std::nullopt, {}};
}

}  // namespace fpctl
