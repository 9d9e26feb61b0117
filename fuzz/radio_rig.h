// The lock's firmware modules brought up as at start-up (the board layer, the GATT application
// on the radio kit, the image's BLE protocol), the fuzzer's thread as their CPU, and a central on
// the kit's link. Before every input the whole machine (firmware RAM, flash, the board's models,
// the central's end) is put back as it was after the start-up (fuzzrig::Machine), so that an
// input does the same thing every time it runs.
//
// Everything the lock sends on the link is checked as it arrives: no PDU longer than the MTU in
// force, notifications only on a link, and every request from the central answered exactly
// once, by its response or an error response naming it; commands never.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "att.h"

namespace fuzzrig {

class Link {
 public:
  // Connects (a link that is up stays up); the lock task takes the connection event.
  void connect();
  void disconnect();
  void reconnect() {
    disconnect();
    connect();
  }
  // Pairs the link (the lock may refuse); true when it is encrypted.
  bool pair();
  // One PDU from the central, then what the lock task does with it.
  void send(const sim::att::Pdu& pdu);
  // A write of VALUE to the receive characteristic (write command, or request).
  void write_rx(const uint8_t* value, size_t n, bool request = false);
  // The connection's token (0 when there is none), as the firmware checks it.
  uint32_t token() const;
};

// Runs BODY as one input on a freshly started lock, with the link down. A restart the input asks
// for ends the input.
void run_radio_input(const std::function<void(Link&)>& body);

// The input format the BLE-write targets share: a flags byte, then length-prefixed records
// (fuzzrig::for_each_record). Flag bit 0 pairs after every connection; the others are the
// target's. An empty record drops the link and connects again (a new token); any other is handed
// to RECORD with the flags.
void run_link_records(const uint8_t* data, size_t size,
                      const std::function<void(Link&, const uint8_t*, size_t, uint8_t flags)>& record);

// The BLE-write targets' input: run_link_records with every record written to the receive
// characteristic (flag bit 1: by write requests rather than commands), and no command frame
// asking for the flash dump (without_flash_dumps).
void run_rx_writes(const uint8_t* data, size_t size);

}  // namespace fuzzrig
